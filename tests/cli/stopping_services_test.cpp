// The services decorators of the CLI pass on everything they do not change:
// the stopping services once dropped the serial device choices, so the
// setup form of a command run through them offered none.
#include "cli/stopping_services.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/testing/fake_device_choices.h"
#include "platform/testing/test_services.h"
#include "platform/tracing_services.h"
#include "setup/setup_presenter.h"

namespace kavrel::cli {
namespace {

class NoPresenter : public SetupPresenter {
 public:
  void ShowModal(SetupForm&) override {}
};

using Decorate = std::function<std::unique_ptr<PlatformServices>(PlatformServices&)>;

struct Decorator {
  const char* name;
  Decorate make;
};

class DecoratorForwarding : public ::testing::TestWithParam<Decorator> {};

TEST_P(DecoratorForwarding, PassesOnWhatItDoesNotChange) {
  testing::TestServices inner;
  testing::FakeDeviceChoices choices;
  inner.deviceChoices = &choices;
  NoPresenter presenter;
  inner.presenter = &presenter;
  const std::unique_ptr<PlatformServices> decorated = GetParam().make(inner);
  EXPECT_EQ(&decorated->GetApartment(), &inner.apartment);
  EXPECT_EQ(decorated->GetSerialDeviceChoices(), &choices);
  EXPECT_EQ(decorated->GetSetupPresenter(), &presenter);
  const int profilesBefore = inner.profilesCreated;
  EXPECT_NE(decorated->CreateProfile(), nullptr);
  EXPECT_EQ(inner.profilesCreated, profilesBefore + 1);
  EXPECT_NE(decorated->CreateSerial(), nullptr);
  EXPECT_NE(inner.serial, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, DecoratorForwarding,
    ::testing::Values(Decorator{"Stopping",
                                [](PlatformServices& inner) -> std::unique_ptr<PlatformServices> {
                                  return std::make_unique<StoppingServices>(
                                      inner, StoppingRules{.stopOnOpen = true});
                                }},
                      Decorator{"Tracing",
                                [](PlatformServices& inner) -> std::unique_ptr<PlatformServices> {
                                  return std::make_unique<TracingServices>(inner,
                                                                           [](const WireEvent&) {});
                                }}),
    [](const ::testing::TestParamInfo<Decorator>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::cli
