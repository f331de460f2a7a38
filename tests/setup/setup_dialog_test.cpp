#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "driver/focuser.h"
#include "errors/errors.h"
#include "platform/testing/test_services.h"
#include "setup/setup_form.h"
#include "setup/setup_presenter.h"

namespace kavrel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::ReplyTable;

// Stands in for a window: records what it was shown and acts as the user.
class RecordingPresenter : public SetupPresenter {
 public:
  void ShowModal(SetupForm& form) override {
    ++shown;
    shownFields = form.Fields();
    if (user) user(form);
  }
  int shown = 0;
  SetupFields shownFields;
  std::function<void(SetupForm&)> user;
};

class SetupDialogTest : public ::testing::Test {
 protected:
  SetupDialogTest() {
    services.presenter = &presenter;
    // A controller without absolute positioning, braking delay 5, resolution low.
    services.serial->SetResponder(ReplyTable({{":GM#", "00#"}, {":GD#", "05#"}, {":GR#", "L#"}}));
  }

  int32_t ErrorNumberOfSetupDialog() {
    try {
      focuser.SetupDialog();
    } catch (const DriverError& error) {
      lastError = error.Description();
      return error.Number();
    }
    return 0;
  }

  testing::TestServices services;
  RecordingPresenter presenter;
  Focuser focuser{services};
  std::string lastError;
};

TEST_F(SetupDialogTest, ShowsAFormLoadedThroughAProfileOfItsOwn) {
  const int profilesBefore = services.profilesCreated;
  focuser.SetupDialog();
  EXPECT_EQ(presenter.shown, 1);
  EXPECT_EQ(services.profilesCreated, profilesBefore + 1);
  EXPECT_EQ(presenter.shownFields.txtMaxStep, "40000");
  EXPECT_EQ(presenter.shownFields.lblDriverInfo, "Version 1.0.0");
  EXPECT_TRUE(services.store->WriteNames().empty());
}

TEST_F(SetupDialogTest, RefusesWhileLinkedAndOpensAfterUnlinking) {
  focuser.Link(true);
  const size_t operationsBefore = services.store->log.size();
  const int profilesBefore = services.profilesCreated;
  EXPECT_EQ(ErrorNumberOfSetupDialog(), errors::kLinkedConfiguration);
  EXPECT_EQ(lastError, "You cannot change the driver's configuration while it is connected.");
  EXPECT_EQ(presenter.shown, 0);
  EXPECT_EQ(services.store->log.size(), operationsBefore);
  EXPECT_EQ(services.profilesCreated, profilesBefore);
  focuser.Link(false);
  focuser.SetupDialog();
  EXPECT_EQ(presenter.shown, 1);
}

TEST_F(SetupDialogTest, FailsClearlyWithoutAPresenter) {
  services.presenter = nullptr;
  EXPECT_EQ(ErrorNumberOfSetupDialog(), errors::kSetupFailure);
  EXPECT_THAT(lastError, HasSubstr("No setup dialog can be shown here"));
}

TEST_F(SetupDialogTest, LoadingFailuresShowNothing) {
  const struct {
    std::function<void(testing::MemoryProfileStore&)> arrange;
    int32_t number;
  } cases[] = {
      {[](auto& store) { store.Store("COM Port", "9"); }, errors::kSetupFailure},
      {[](auto& store) { store.Store("COM Port", "two"); }, errors::kSetupFailure},
      {[](auto& store) { store.failingReads.insert("Nudge Range"); }, errors::kProfileFailure},
  };
  for (const auto& testCase : cases) {
    *services.store = testing::MemoryProfileStore{};
    testCase.arrange(*services.store);
    EXPECT_EQ(ErrorNumberOfSetupDialog(), testCase.number);
    EXPECT_EQ(presenter.shown, 0);
    EXPECT_TRUE(services.store->WriteNames().empty());
  }
}

TEST_F(SetupDialogTest, SetWithACurrentPositionReachesTheControllerAtTheNextLinkOnce) {
  presenter.user = [](SetupForm& form) {
    form.Fields().txtCurrentPosition = "1234";
    form.Fields().checkSetCurrentPosition = true;
    form.Save();
  };
  focuser.SetupDialog();
  EXPECT_EQ(services.store->Stored("Set New Position Enable"), "True");

  focuser.Link(true);
  EXPECT_THAT(services.serial->Frames(), Contains(":SP04D2#"));
  focuser.Link(false);

  presenter.user = nullptr;
  focuser.SetupDialog();
  EXPECT_FALSE(presenter.shownFields.checkSetCurrentPosition);
  EXPECT_EQ(presenter.shownFields.txtCurrentPosition, "1234");
}

}  // namespace
}  // namespace kavrel
