/*
 * Builds the errors that Kavrel raises, each pairing a number with its source and text, and folds
 * foreign exceptions into the same type.
 */
#include "errors/errors.h"

#include <string>

namespace kavrel {

// Needs a non-null pointer, since rethrowing a null one is undefined.
DriverError ToDriverError(std::exception_ptr error) {
  try {
    // Rethrowing lets the handlers sort by type. DriverError has to come first: it derives from
    // std::exception, whose handler would replace its number and source.
    std::rethrow_exception(error);
  } catch (const DriverError& driverError) {
    // The copy keeps the cause and the headline too.
    return driverError;
  } catch (const std::exception& other) {
    return DriverError(errors::kUnexpected, errors::kComponentSource, other.what());
  } catch (...) {
    return DriverError(errors::kUnexpected, errors::kComponentSource, "Unknown failure.");
  }
}

namespace errors {

DriverError NotImplemented(std::string_view member) {
  // The member goes in unchanged, so "StepSize " with its trailing blank yields two blanks before
  // "is".
  return DriverError(kNotImplemented, kDriverSource,
                     "Property " + std::string(member) + " is not implemented in this driver.");
}

DriverError InUse() { return DriverError(kInUse, kComponentSource, kInUseDescription); }
DriverError NotLinked() { return DriverError(kNotLinked, kDriverSource, kNotLinkedDescription); }
DriverError IncrementOutOfRange() {
  return DriverError(kIncrementOutOfRange, kDriverSource, kIncrementOutOfRangeDescription);
}
DriverError PositionOutOfRange() {
  return DriverError(kPositionOutOfRange, kDriverSource, kPositionOutOfRangeDescription);
}
DriverError LinkedConfiguration() {
  return DriverError(kLinkedConfiguration, kDriverSource, kLinkedConfigurationDescription);
}
DriverError Overflow(std::string_view what) {
  return DriverError(kOverflow, kComponentSource,
                     "Overflow: " + std::string(what) + " does not fit a 32-bit signed number.");
}

DriverError TuningRefused(const std::string& why) {
  return DriverError(kTuningRefused, kSettingsSource, why);
}

}  // namespace errors
}  // namespace kavrel
