#include "cli/error_report.h"

#include <cstdint>
#include <cstdio>

namespace kavrel::cli {

std::string FormatErrorNumber(int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<uint32_t>(number));
  return text;
}

std::string FormatError(const DriverError& error) {
  return "error: " + error.Headline() + " (" + error.Source() + ", " +
         FormatErrorNumber(error.Number()) + ")";
}

}  // namespace kavrel::cli
