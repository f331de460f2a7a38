#include "setup/setup_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "errors/errors.h"
#include "platform/testing/memory_profile.h"
#include "settings/settings.h"

namespace kavrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::MemoryProfile;
using testing::MemoryProfileStore;
using testing::ProfileOperation;

class SetupFormTest : public ::testing::Test {
 protected:
  SetupForm NewForm() { return SetupForm(std::make_unique<MemoryProfile>(store)); }
  SetupForm LoadedForm() {
    SetupForm form = NewForm();
    form.Load();
    return form;
  }
  std::string Stored(const std::string& key) { return store->Stored(key).value_or("<absent>"); }

  std::shared_ptr<MemoryProfileStore> store = std::make_shared<MemoryProfileStore>();
};

// The option buttons of each group, in layout order.
const std::vector<std::vector<std::string_view>> kOptionGroups = {
    {"optFinalDirectionIn", "optFinalDirectionOut"},
    {"optMoveInSlow", "optMoveInMedium", "optMoveInFast"},
    {"optMoveOutSlow", "optMoveOutMedium", "optMoveOutFast"},
    {"optResolutionLow", "optResolutionMedium", "optResolutionHigh"},
};

void ExpectOneSelectedPerGroup(SetupForm& form) {
  for (const auto& group : kOptionGroups) {
    int selected = 0;
    for (std::string_view button : group) selected += *form.ChoiceValue(button) ? 1 : 0;
    EXPECT_EQ(selected, 1) << "group of " << group.front();
  }
}

TEST_F(SetupFormTest, EmptyStoreShowsEveryDefault) {
  SetupForm form = LoadedForm();
  const SetupFields& fields = form.Fields();
  EXPECT_EQ(fields.lbPort, 0);  // COM1
  EXPECT_EQ(fields.txtMaxIncrement, "10000");
  EXPECT_EQ(fields.txtMinStep, "20000");
  EXPECT_EQ(fields.txtMaxStep, "40000");
  EXPECT_EQ(fields.txtBacklashSteps, "0");
  EXPECT_EQ(fields.txtBrakingDelay, "5");
  EXPECT_EQ(fields.txtCurrentPosition, "30000");
  EXPECT_EQ(fields.txtNudgeMaxTrys, "5");
  EXPECT_EQ(fields.txtNudgeRange, "2");
  EXPECT_FALSE(fields.checkBacklashEnable);
  EXPECT_FALSE(fields.checkSetCurrentPosition);
  EXPECT_FALSE(fields.checkNudgeEnable);
  EXPECT_FALSE(fields.checkNudgeWithBraking);
  EXPECT_TRUE(fields.optFinalDirectionIn);
  EXPECT_TRUE(fields.optMoveInSlow);
  EXPECT_TRUE(fields.optMoveOutSlow);
  EXPECT_TRUE(fields.optResolutionLow);
  ExpectOneSelectedPerGroup(form);
  EXPECT_EQ(fields.lblDriverInfo, "Version 1.0.0");
  EXPECT_EQ(fields.lblDriverNote,
            "This driver allows any ASCOM compliant program to use the Focuser");
}

TEST_F(SetupFormTest, LoadingSetsTheDeviceTypeFirstAndWritesNothing) {
  LoadedForm();
  ASSERT_FALSE(store->log.empty());
  EXPECT_EQ(store->log.front(),
            (ProfileOperation{ProfileOperation::Kind::DeviceType, "Focuser", ""}));
  EXPECT_TRUE(store->WriteNames().empty());
  EXPECT_EQ(store->ReadNames().size(), 17u);
}

TEST_F(SetupFormTest, ChoicesLoadByExactCaseSensitiveText) {
  const struct {
    std::string key;
    std::string stored;
    std::string_view element;  // the button that must be selected or the box ticked
    bool ticked;
  } cases[] = {
      {"Backlash Enable", "True", "checkBacklashEnable", true},
      {"Backlash Enable", "false", "checkBacklashEnable", true},
      {"Backlash Enable", "FALSE", "checkBacklashEnable", true},
      {"Backlash Enable", "False", "checkBacklashEnable", false},
      {"Set New Position Enable", "yes", "checkSetCurrentPosition", true},
      {"Nudge Enable", "0", "checkNudgeEnable", true},
      {"Nudge With Braking", "False", "checkNudgeWithBraking", false},
      {"Final Direction", "In", "optFinalDirectionIn", true},
      {"Final Direction", "in", "optFinalDirectionOut", true},
      {"Final Direction", "Out", "optFinalDirectionOut", true},
      {"Move In Speed", "Medium", "optMoveInMedium", true},
      {"Move In Speed", "slow", "optMoveInFast", true},
      {"Move In Speed", "Fast", "optMoveInFast", true},
      {"Move Out Speed", "Slow", "optMoveOutSlow", true},
      {"Move Out Speed", "MEDIUM", "optMoveOutFast", true},
      {"Resolution", "(X2) Medium", "optResolutionMedium", true},
      {"Resolution", "(x1) low", "optResolutionHigh", true},
      {"Resolution", "(X4) High", "optResolutionHigh", true},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.key + " = \"" + testCase.stored + "\"");
    store = std::make_shared<MemoryProfileStore>();
    store->Store(testCase.key, testCase.stored);
    SetupForm form = LoadedForm();
    EXPECT_EQ(*form.ChoiceValue(testCase.element), testCase.ticked);
    ExpectOneSelectedPerGroup(form);
  }
}

TEST_F(SetupFormTest, NumberBoxesShowTheStoredTextUnchanged) {
  store->Store("Max Step", " 0042 ");
  store->Store("Nudge Range", "#7");
  SetupForm form = LoadedForm();
  EXPECT_EQ(form.Fields().txtMaxStep, " 0042 ");
  EXPECT_EQ(form.Fields().txtNudgeRange, "#7");
}

TEST_F(SetupFormTest, PortNumberSelectsTheEntryBeforeIt) {
  const struct {
    std::string stored;
    std::optional<int> entry;
  } cases[] = {{"", 0}, {"0", std::nullopt}, {"1", 0}, {"5", 4}, {"8", 7}, {" 3 ", 2}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE("COM Port = \"" + testCase.stored + "\"");
    store->Store("COM Port", testCase.stored);
    EXPECT_EQ(LoadedForm().Fields().lbPort, testCase.entry);
  }
}

TEST_F(SetupFormTest, PortTheListCannotShowFailsLoading) {
  for (const std::string stored : {"9", "-1", "x", "1.5", "COM1", "99999999999"}) {
    SCOPED_TRACE("COM Port = \"" + stored + "\"");
    store->Store("COM Port", stored);
    SetupForm form = NewForm();
    try {
      form.Load();
      ADD_FAILURE() << "loaded";
    } catch (const DriverError& error) {
      EXPECT_EQ(error.Number(), errors::kSetupFailure);
      EXPECT_THAT(error.Description(), HasSubstr("\"COM Port\" (\"" + stored + "\")"));
    }
  }
}

TEST_F(SetupFormTest, StoreFailureWhileLoadingIsTheStoresError) {
  store->failingReads.insert("Max Step");
  SetupForm form = NewForm();
  try {
    form.Load();
    ADD_FAILURE() << "loaded";
  } catch (const DriverError& error) {
    EXPECT_EQ(error.Number(), errors::kProfileFailure);
    EXPECT_THAT(error.Description(), HasSubstr("read Max Step"));
  }
  store->failingReads.clear();
  store->failDeviceType = true;
  EXPECT_THROW(NewForm().Load(), DriverError);
}

TEST_F(SetupFormTest, OkOnEmptyStoreStoresAllSeventeenDefaultsInStoredForm) {
  SetupForm form = LoadedForm();
  store->log.clear();
  EXPECT_TRUE(form.Save().empty());
  EXPECT_EQ(store->log.front().kind, ProfileOperation::Kind::DeviceType);
  EXPECT_EQ(store->WriteNames().size(), 17u);
  const std::map<std::string, std::string> expected = {{"COM Port", "1"},
                                                       {"Backlash Steps", "0"},
                                                       {"Backlash Enable", "False"},
                                                       {"Braking Delay", "5"},
                                                       {"Final Direction", "In"},
                                                       {"Min Step", "20000"},
                                                       {"Max Increment", "10000"},
                                                       {"Max Step", "40000"},
                                                       {"Nudge Max Trys", "5"},
                                                       {"Move In Speed", "Slow"},
                                                       {"Move Out Speed", "Slow"},
                                                       {"Set New Position", "30000"},
                                                       {"Set New Position Enable", "False"},
                                                       {"Nudge Enable", "False"},
                                                       {"Nudge With Braking", "False"},
                                                       {"Nudge Range", "2"},
                                                       {"Resolution", "(X1) Low"}};
  for (const settings::Definition& definition : settings::kAll) {
    const std::string key(definition.key);
    EXPECT_EQ(Stored(key), expected.at(key)) << key;
  }
}

TEST_F(SetupFormTest, SavingRules) {
  const struct {
    const char* what;
    std::function<void(SetupFields&)> edit;
    std::string key;
    std::string saved;
  } cases[] = {
      {"flag in odd case", [](SetupFields&) {}, "Backlash Enable", "True"},
      {"ticked box", [](SetupFields& f) { f.checkNudgeWithBraking = true; }, "Nudge With Braking",
       "True"},
      {"cleared box", [](SetupFields& f) { f.txtMaxStep.clear(); }, "Max Step", ""},
      {"typed hash kept", [](SetupFields& f) { f.txtNudgeRange = "1#"; }, "Nudge Range", "1#"},
      {"no port entry", [](SetupFields& f) { f.lbPort.reset(); }, "COM Port", "0"},
      {"fifth entry", [](SetupFields& f) { f.lbPort = 4; }, "COM Port", "5"},
      {"Out", [](SetupFields& f) { f.optFinalDirectionIn = false, f.optFinalDirectionOut = true; },
       "Final Direction", "Out"},
      {"no direction selected", [](SetupFields& f) { f.optFinalDirectionIn = false; },
       "Final Direction", "In"},
      {"no speed selected", [](SetupFields& f) { f.optMoveOutSlow = false; }, "Move Out Speed",
       "Fast"},
      {"medium resolution",
       [](SetupFields& f) { f.optResolutionLow = false, f.optResolutionMedium = true; },
       "Resolution", "(X2) Medium"},
      {"no resolution selected", [](SetupFields& f) { f.optResolutionLow = false; }, "Resolution",
       "(X4) High"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    store = std::make_shared<MemoryProfileStore>();
    store->Store("Backlash Enable", "TRUE");
    SetupForm form = LoadedForm();
    testCase.edit(form.Fields());
    EXPECT_TRUE(form.Save().empty());
    EXPECT_EQ(Stored(testCase.key), testCase.saved);
  }
}

TEST_F(SetupFormTest, NothingIsValidated) {
  SetupForm form = LoadedForm();
  form.Fields().txtMinStep = "100";
  form.Fields().txtMaxStep = "5";
  form.Fields().txtBrakingDelay = "0";
  EXPECT_TRUE(form.Save().empty());
  EXPECT_EQ(Stored("Min Step"), "100");
  EXPECT_EQ(Stored("Max Step"), "5");
  EXPECT_EQ(Stored("Braking Delay"), "0");
}

TEST_F(SetupFormTest, ClearedBoxReadsBackAsItsDefault) {
  SetupForm form = LoadedForm();
  form.Fields().txtMaxIncrement.clear();
  form.Save();
  EXPECT_EQ(Stored("Max Increment"), "");
  EXPECT_EQ(LoadedForm().Fields().txtMaxIncrement, "10000");
}

TEST_F(SetupFormTest, FailingWritesAreSkippedReportedAndTheRestStored) {
  SetupForm form = LoadedForm();
  store->failingWrites = {"Max Step", "Resolution"};
  const std::vector<StoreFailure> failures = form.Save();
  EXPECT_EQ(store->WriteNames().size(), 17u);  // every write was tried
  EXPECT_EQ(store->values.size(), 15u);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].key, "Max Step");
  EXPECT_EQ(failures[1].key, "Resolution");
  EXPECT_EQ(failures[0].error.Number(), errors::kProfileFailure);
  EXPECT_EQ(form.LastStoreFailures().size(), 2u);
  const std::string message = DescribeStoreFailures(failures);
  EXPECT_THAT(message, HasSubstr("Max Step: Injected profile failure: write Max Step"));
  EXPECT_THAT(message, HasSubstr("Resolution: Injected profile failure: write Resolution"));
  EXPECT_EQ(DescribeStoreFailures({}), "");
}

TEST_F(SetupFormTest, FailingDeviceTypeOnOkIsReportedAndTheWritesStillHappen) {
  SetupForm form = LoadedForm();
  store->failDeviceType = true;
  const std::vector<StoreFailure> failures = form.Save();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].key, "");
  EXPECT_THAT(DescribeStoreFailures(failures), HasSubstr("device type \"Focuser\""));
  EXPECT_EQ(store->values.size(), 17u);
}

TEST_F(SetupFormTest, EveryInputOfTheLayoutIsBoundToAField) {
  SetupForm form = NewForm();
  int numberBoxes = 0;
  int choices = 0;
  for (const LayoutElement& element : kSetupLayout) {
    const bool isNumberBox = element.kind == ElementKind::kNumberBox;
    const bool isChoice =
        element.kind == ElementKind::kCheckBox || element.kind == ElementKind::kOptionButton;
    EXPECT_EQ(form.NumberBoxText(element.name) != nullptr, isNumberBox) << element.name;
    EXPECT_EQ(form.ChoiceValue(element.name) != nullptr, isChoice) << element.name;
    numberBoxes += isNumberBox;
    choices += isChoice;
  }
  EXPECT_EQ(numberBoxes, 8);
  EXPECT_EQ(choices, 4 + 11);
}

TEST_F(SetupFormTest, SelectingAnOptionClearsOnlyItsOwnFrame) {
  SetupForm form = LoadedForm();
  form.SelectOption("optMoveInFast");
  const SetupFields& fields = form.Fields();
  EXPECT_FALSE(fields.optMoveInSlow);
  EXPECT_TRUE(fields.optMoveInFast);
  EXPECT_TRUE(fields.optMoveOutSlow);
  EXPECT_TRUE(fields.optFinalDirectionIn);
  EXPECT_TRUE(fields.optResolutionLow);
  ExpectOneSelectedPerGroup(form);
  form.Save();
  EXPECT_EQ(Stored("Move In Speed"), "Fast");
  EXPECT_EQ(Stored("Move Out Speed"), "Slow");
}

TEST_F(SetupFormTest, CaptionsOfTheInfoLabelsComeFromTheForm) {
  SetupForm form = LoadedForm();
  EXPECT_EQ(form.Caption(*FindLayoutElement("lblDriverInfo")), "Version 1.0.0");
  EXPECT_EQ(form.Caption(*FindLayoutElement("lblDriverNote")), kDriverNoteCaption);
  EXPECT_EQ(form.Caption(*FindLayoutElement("frameNudge")), "Focuser Nudge");
}

}  // namespace
}  // namespace kavrel
