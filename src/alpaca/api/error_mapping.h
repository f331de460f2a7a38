// How a DriverError reaches an Alpaca client: its number translated to the
// Alpaca error numbers by one table, its description as the message, followed
// by its cause when it has one (the number tells programs what failed, the
// message tells the person why). Numbers the table does not know become
// driver-specific errors (0x500 and up).
#pragma once

#include <cstdint>
#include <string>

#include "errors/driver_error.h"

namespace kavrel::alpaca {

namespace codes {
inline constexpr int32_t kNotImplemented = 0x400;
inline constexpr int32_t kInvalidValue = 0x401;
inline constexpr int32_t kNotConnected = 0x407;
inline constexpr int32_t kInvalidOperation = 0x40B;
inline constexpr int32_t kActionNotImplemented = 0x40C;
inline constexpr int32_t kDriverErrorBase = 0x500;
inline constexpr int32_t kUnexpectedDriverError = 0x5FF;
}  // namespace codes

struct AlpacaError {
  int32_t number = 0;
  std::string message;
};

AlpacaError ToAlpacaError(const DriverError& error);
// The Alpaca number for a driver error number.
int32_t AlpacaErrorNumber(int32_t driverNumber);
// What a device member answers while the driver is not linked.
AlpacaError NotConnected();

}  // namespace kavrel::alpaca
