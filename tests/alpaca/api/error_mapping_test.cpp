#include "alpaca/api/error_mapping.h"

#include <gtest/gtest.h>

#include "errors/errors.h"

namespace kavrel::alpaca {
namespace {

TEST(ErrorMapping, DriverNumbersBecomeAlpacaNumbers) {
  struct Case {
    int32_t driver;
    int32_t alpaca;
  } cases[] = {
      {errors::kNotImplemented, 0x400},      {errors::kIncrementOutOfRange, 0x401},
      {errors::kPositionOutOfRange, 0x401},  {errors::kNotLinked, 0x407},
      {errors::kLinkedConfiguration, 0x40B}, {errors::kSerialFailure, 0x500},
      {errors::kSerialTimeout, 0x501},       {errors::kProfileFailure, 0x502},
      {errors::kConversionFailure, 0x503},   {errors::kOverflow, 0x504},
      {errors::kSetupFailure, 0x505},        {errors::kInUse, 0x506},
      {errors::kUnexpected, 0x5FF},          {12345, 0x5FF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlpacaErrorNumber(c.driver), c.alpaca) << std::hex << c.driver;
  }
}

TEST(ErrorMapping, MessageIsTheDriversDescriptionUnchanged) {
  const AlpacaError error = ToAlpacaError(errors::NotImplemented(errors::kStepSizeMember));
  EXPECT_EQ(error.number, 0x400);
  EXPECT_EQ(error.message, "Property StepSize  is not implemented in this driver.");
}

TEST(ErrorMapping, ACauseFollowsTheDescriptionInTheMessage) {
  const AlpacaError error =
      ToAlpacaError(errors::NotLinked().WithCause("No reply within 10 seconds."));
  EXPECT_EQ(error.number, 0x407);
  EXPECT_EQ(error.message,
            "The focuser is not connected to the specified COM port. No reply within 10 seconds.");
}

TEST(ErrorMapping, AHeadlineLeadsInPlaceOfTheDescription) {
  const AlpacaError error = ToAlpacaError(errors::NotLinked()
                                              .WithHeadline("Setting \"Max Step\" holds \"x\".")
                                              .WithCause("Nothing was sent to the controller."));
  EXPECT_EQ(error.number, 0x407);
  EXPECT_EQ(error.message, "Setting \"Max Step\" holds \"x\". Nothing was sent to the controller.");
}

}  // namespace
}  // namespace kavrel::alpaca
