// How the kavrel command (kavrel serve among its commands) shows a DriverError
// on the console: "error: <headline> (<source>, 0x<number>)", the headline being the
// description unless the error gives one for people.
#pragma once

#include <string>

#include "errors/driver_error.h"

namespace kavrel::cli {

std::string FormatError(const DriverError& error);
// 0x80040501; 425 becomes 0x1A9.
std::string FormatErrorNumber(int32_t number);

}  // namespace kavrel::cli
