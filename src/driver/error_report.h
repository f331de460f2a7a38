// How a console front end (the kavrel command, kavrel serve) shows a DriverError:
// "error: <description> (<source>, 0x<number>)".
#pragma once

#include <string>

#include "driver/driver_error.h"

namespace kavrel {

std::string FormatError(const DriverError& error);
// 0x80040501; 425 becomes 0x1A9.
std::string FormatErrorNumber(int32_t number);

}  // namespace kavrel
