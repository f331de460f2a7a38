// The one error type of Kavrel. Raised where a failure happens and carried
// unchanged to every front end, which translates number, source and
// description into its own convention (HRESULT + IErrorInfo, Alpaca
// ErrorNumber/ErrorMessage, CLI message and exit code). Clients compare
// number, source and description, so those stay exact; what lies behind a
// failure (the serial timeout behind a failed link, the key whose value does
// not convert) travels beside them as an optional cause for people to read.
// Where the clients' description would mislead a person (a link refused for
// a stored setting is still "not connected" to a client), an optional
// headline says first what went wrong; front ends for people lead with it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kavrel {

class DriverError : public std::exception {
 public:
  DriverError(int32_t number, std::string source, std::string description)
      : m_Number(number), m_Source(std::move(source)), m_Description(std::move(description)) {}

  int32_t Number() const noexcept { return m_Number; }
  const std::string& Source() const noexcept { return m_Source; }
  const std::string& Description() const noexcept { return m_Description; }
  const char* what() const noexcept override { return m_Description.c_str(); }

  // Empty when the description says it all.
  const std::string& Cause() const noexcept { return m_Cause; }
  DriverError WithCause(std::string cause) const {
    DriverError error = *this;
    error.m_Cause = std::move(cause);
    return error;
  }

  // The description unless a headline was given.
  const std::string& Headline() const noexcept {
    return m_Headline.empty() ? m_Description : m_Headline;
  }
  DriverError WithHeadline(std::string headline) const {
    DriverError error = *this;
    error.m_Headline = std::move(headline);
    return error;
  }

 private:
  int32_t m_Number = 0;
  std::string m_Source;
  std::string m_Description;
  std::string m_Cause;
  std::string m_Headline;
};

// Turns whatever escaped a piece of work into a DriverError, so that error
// sinks and front ends deal with one type only.
DriverError ToDriverError(std::exception_ptr error);

}  // namespace kavrel
