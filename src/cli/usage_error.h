// A command line that asks for something the program cannot do as asked: an
// unknown setting, a bad argument. It ends the program with exit status 2 and
// a hint, unlike a DriverError, which is a failure of the work itself.
#pragma once

#include <stdexcept>
#include <string>

namespace kavrel::cli {

class UsageError : public std::runtime_error {
 public:
  UsageError(const std::string& message, std::string hint)
      : std::runtime_error(message), m_Hint(std::move(hint)) {}
  const std::string& Hint() const { return m_Hint; }

 private:
  std::string m_Hint;
};

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace kavrel::cli
