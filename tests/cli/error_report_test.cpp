// How the command line shows a DriverError.
#include "cli/error_report.h"

#include <gtest/gtest.h>

#include "errors/errors.h"

namespace kavrel::cli {
namespace {

TEST(ErrorReportTest, DescriptionSourceAndNumberInUpperCaseHex) {
  EXPECT_EQ(
      FormatError(errors::NotLinked()),
      "error: The focuser is not connected to the specified COM port. (Kavrel Focuser Driver, "
      "0x80040501)");
  EXPECT_EQ(FormatError(errors::LinkedConfiguration()).substr(0, 7), "error: ");
  EXPECT_EQ(FormatErrorNumber(errors::kLinkedConfiguration), "0x8004040F");
  EXPECT_EQ(FormatErrorNumber(errors::kInUse), "0x1A9");  // 425, not a COM number
}

}  // namespace
}  // namespace kavrel::cli
