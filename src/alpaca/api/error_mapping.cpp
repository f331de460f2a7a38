#include "alpaca/api/error_mapping.h"

#include <array>
#include <utility>

#include "errors/errors.h"

namespace kavrel::alpaca {

namespace {

// Driver error number -> Alpaca error number.
constexpr std::array<std::pair<int32_t, int32_t>, 15> kTable{{
    {errors::kNotImplemented, codes::kNotImplemented},
    {errors::kIncrementOutOfRange, codes::kInvalidValue},
    {errors::kPositionOutOfRange, codes::kInvalidValue},
    {errors::kNotLinked, codes::kNotConnected},
    {errors::kLinkedConfiguration, codes::kInvalidOperation},
    {errors::kSerialFailure, codes::kDriverErrorBase + 0x00},
    {errors::kSerialTimeout, codes::kDriverErrorBase + 0x01},
    {errors::kProfileFailure, codes::kDriverErrorBase + 0x02},
    {errors::kConversionFailure, codes::kDriverErrorBase + 0x03},
    {errors::kOverflow, codes::kDriverErrorBase + 0x04},
    {errors::kSetupFailure, codes::kDriverErrorBase + 0x05},
    {errors::kInUse, codes::kDriverErrorBase + 0x06},
    {errors::kUnreadableReply, codes::kDriverErrorBase + 0x07},
    {errors::kUnsendableSetting, codes::kDriverErrorBase + 0x08},
    {errors::kInterrupted, codes::kDriverErrorBase + 0x09},
}};

}  // namespace

int32_t AlpacaErrorNumber(int32_t driverNumber) {
  for (const auto& [driver, alpaca] : kTable) {
    if (driver == driverNumber) return alpaca;
  }
  return codes::kUnexpectedDriverError;
}

AlpacaError ToAlpacaError(const DriverError& error) {
  std::string message = error.Headline();
  if (!error.Cause().empty()) message += " " + error.Cause();
  return {AlpacaErrorNumber(error.Number()), message};
}

AlpacaError NotConnected() { return {codes::kNotConnected, errors::kNotLinkedDescription}; }

}  // namespace kavrel::alpaca
