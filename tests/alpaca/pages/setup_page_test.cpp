// The web setup form: the loading and saving rules against the store, the
// refusal while linked, and the guards on a save.
#include "alpaca/pages/setup_page.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/testing/virtual_caller.h"
#include "settings/settings.h"
#include "setup/setup_layout.h"
#include "support/focuser_fixture.h"

namespace kavrel::alpaca {
namespace {

using testing::DriverHarness;

constexpr const char* kHost = "127.0.0.1:11111";
constexpr const char* kOrigin = "http://127.0.0.1:11111";

class SetupPageTest : public ::testing::Test, public DriverHarness {
 protected:
  SetupPage& Page() {
    if (!m_Page)
      m_Page = std::make_unique<SetupPage>(services, m_Calls, Driver(),
                                           [this] { return Driver().Link(); });
    return *m_Page;
  }
  std::string TokenOf(const HttpReply& reply) {
    std::smatch match;
    const std::regex token("name=\"formToken\" value=\"([0-9a-f]+)\"");
    EXPECT_TRUE(std::regex_search(reply.body, match, token)) << reply.body;
    return match.size() > 1 ? match[1].str() : "";
  }
  // What the page posts for an unchanged form on an empty store.
  std::vector<Parameter> DefaultForm(const std::string& token, const std::string& action = "ok") {
    return {{"formToken", token},
            {"lbPort", "1"},
            {"txtMaxIncrement", "10000"},
            {"txtMinStep", "20000"},
            {"txtMaxStep", "40000"},
            {"Frame2", "optFinalDirectionIn"},
            {"txtBacklashSteps", "0"},
            {"txtBrakingDelay", "5"},
            {"frameMoveIn", "optMoveInSlow"},
            {"frameMoveOut", "optMoveOutSlow"},
            {"frameResolution", "optResolutionLow"},
            {"txtCurrentPosition", "30000"},
            {"txtNudgeMaxTrys", "5"},
            {"txtNudgeRange", "2"},
            {"action", action}};
  }
  HttpReply Submit(std::vector<Parameter> form, const char* origin = kOrigin) {
    const AlpacaParameters posted(HttpMethod::Put, std::move(form));
    return SubmitTo(Page(), posted, origin);
  }
  HttpReply SubmitTo(SetupPage& page, const AlpacaParameters& posted, const char* origin) {
    std::optional<HttpReply> reply = m_Caller.Await<HttpReply>(
        services.apartment, [&](CallerExecutor& executor, SetupPage::Answer answer) {
          page.Submit(posted, {origin, "", kHost}, ApartmentCalls::SteadyClock().Now(), executor,
                      std::move(answer));
        });
    if (!reply) {
      ADD_FAILURE() << "the save was never answered";
      return HttpReply{};
    }
    return *reply;
  }
  size_t Writes() { return services.store->WriteNames().size(); }

 private:
  testing::VirtualCaller m_Caller;
  ApartmentCalls m_Calls{queue};
  std::unique_ptr<SetupPage> m_Page;
};

TEST_F(SetupPageTest, OkOnAnEmptyStoreStoresAllSeventeenDefaultsInTheirForms) {
  const HttpReply page = Page().Show();
  ASSERT_EQ(page.status, 200);
  const size_t before = Writes();
  const HttpReply saved = Submit(DefaultForm(TokenOf(page)));
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(Writes() - before, 17u);
  for (const settings::Definition& definition : settings::kAll) {
    const std::string expected =
        definition.form == settings::Form::Flag ? "False" : std::string(definition.defaultText);
    EXPECT_EQ(services.store->Stored(std::string(definition.key)), expected) << definition.key;
  }
}

TEST_F(SetupPageTest, PageShowsTheLoadingRule) {
  Store("COM Port", "0");
  Store("Backlash Enable", "false");  // not exactly "False": ticked
  Store("Final Direction", "in");     // not exactly "In": Out
  Store("Move In Speed", "Medium");
  Store("Resolution", "(X4) High");
  Store("Max Step", "<b>");
  const HttpReply page = Page().Show();
  ASSERT_EQ(page.status, 200);
  const std::string& html = page.body;
  EXPECT_NE(html.find("<option value=\"0\" selected></option>"), std::string::npos);
  EXPECT_NE(html.find("name=\"checkBacklashEnable\" value=\"on\" checked"), std::string::npos);
  EXPECT_NE(html.find("value=\"optFinalDirectionOut\" checked"), std::string::npos);
  EXPECT_NE(html.find("value=\"optMoveInMedium\" checked"), std::string::npos);
  EXPECT_NE(html.find("value=\"optMoveOutSlow\" checked"), std::string::npos);
  EXPECT_NE(html.find("value=\"optResolutionHigh\" checked"), std::string::npos);
  EXPECT_NE(html.find("value=\"&lt;b&gt;\""), std::string::npos);  // stored text stays text
  EXPECT_NE(html.find("ASCOM Kavrel Setup"), std::string::npos);
  EXPECT_NE(html.find("Version 1.0.0"), std::string::npos);
}

TEST_F(SetupPageTest, SavingRuleStoresWhatTheFormHolds) {
  std::vector<Parameter> form = DefaultForm(TokenOf(Page().Show()));
  for (Parameter& parameter : form) {
    if (parameter.name == "lbPort") parameter.value = "3";
    if (parameter.name == "txtMaxStep") parameter.value = "";
    if (parameter.name == "txtBacklashSteps") parameter.value = "012";
    if (parameter.name == "Frame2") parameter.value = "optFinalDirectionOut";
    if (parameter.name == "frameMoveOut") parameter.value = "optMoveOutMedium";
  }
  form.push_back({"checkNudgeEnable", "on"});
  ASSERT_EQ(Submit(form).status, 200);
  EXPECT_EQ(services.store->Stored("COM Port"), "3");
  EXPECT_EQ(services.store->Stored("Max Step"), "");
  EXPECT_EQ(services.store->Stored("Backlash Steps"), "012");  // as typed
  EXPECT_EQ(services.store->Stored("Final Direction"), "Out");
  EXPECT_EQ(services.store->Stored("Move Out Speed"), "Medium");
  EXPECT_EQ(services.store->Stored("Nudge Enable"), "True");
  EXPECT_EQ(services.store->Stored("Nudge With Braking"), "False");
}

// Values the next link could not take: the save stores nothing and the form
// comes back as posted, with each refusal listed and its box marked.
TEST_F(SetupPageTest, ValuesTheLinkCouldNotTakeAreRefusedAndNothingIsStored) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> posted;  // changed fields
    std::vector<std::string> refusals;                        // nothing stored when not empty
    const char* marked;                                       // the box marked as refused
  };
  const Case cases[] = {
      {"a number beyond 32 bits",
       {{"txtMaxIncrement", "123456789012"}},
       {"\"Max Increment\" cannot be \"123456789012\": it must be a whole number from 1 to "
        "Max Step (40000)."},
       "txtMaxIncrement"},
      {"a Max Step beyond four hex digits",
       {{"txtMaxStep", "99999999"}},
       {"\"Max Step\" cannot be \"99999999\": it must be a whole number from 1 to 65535."},
       "txtMaxStep"},
      {"a number with a blank",
       {{"txtBacklashSteps", " 100"}},
       {"written without blanks"},
       "txtBacklashSteps"},

      {"a hash in a number",
       {{"txtBacklashSteps", "#12"}},
       {"\"Backlash Steps\" cannot be \"#12\""},
       "txtBacklashSteps"},
      {"braking delay of three hex digits",
       {{"txtBrakingDelay", "300"}},
       {"\"Braking Delay\" cannot be \"300\": it must be a whole number from 0 to 255."},
       "txtBrakingDelay"},
      {"a new position beyond Max Step, to be set",
       {{"txtCurrentPosition", "45000"}, {"checkSetCurrentPosition", "on"}},
       {"\"Set New Position\" cannot be \"45000\": it must be a position from 0 to Max Step "
        "(40000)."},
       "txtCurrentPosition"},
      {"two at once",
       {{"txtNudgeRange", "x"}, {"txtNudgeMaxTrys", ""}, {"txtMaxStep", "1e3"}},
       {"\"Max Step\" cannot be \"1e3\"", "\"Nudge Range\" cannot be \"x\""},
       "txtNudgeRange"},
      {"no port chosen in the list", {{"lbPort", "0"}}, {"\"COM Port\" cannot be \"0\""}, "lbPort"},
      // Accepted: the position is not to be set; Min Step is used nowhere.
      {"a new position beyond Max Step, not to be set", {{"txtCurrentPosition", "45000"}}, {}, ""},
      {"Min Step over Max Step", {{"txtMinStep", "45000"}}, {}, ""},
      {"an empty box means the default", {{"txtBrakingDelay", ""}}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Parameter> form = DefaultForm(TokenOf(Page().Show()));
    for (const auto& [name, value] : c.posted) {
      const auto found = std::find_if(form.begin(), form.end(),
                                      [&](const Parameter& p) { return p.name == name; });
      if (found == form.end()) {
        form.push_back({name, value});
      } else {
        found->value = value;
      }
    }
    const size_t before = Writes();
    const HttpReply reply = Submit(form);
    if (c.refusals.empty()) {
      EXPECT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(Writes() - before, 17u);
      for (const auto& [name, value] : c.posted) {
        if (name == "txtMinStep") {
          EXPECT_EQ(services.store->Stored("Min Step"), value);
        }
      }
      continue;
    }
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(Writes(), before);
    EXPECT_NE(reply.body.find("Nothing was stored"), std::string::npos) << reply.body;
    for (const std::string& refusal : c.refusals) {
      std::string escaped;
      for (char character : refusal)
        escaped += character == '"' ? "&quot;" : std::string(1, character);
      EXPECT_NE(reply.body.find(escaped), std::string::npos) << refusal << "\n" << reply.body;
    }
    // The posted values come back, the refused box marked, and a fresh token.
    EXPECT_NE(reply.body.find("id=\"" + std::string(c.marked) + "\""), std::string::npos);
    const std::regex marked("id=\"" + std::string(c.marked) + "\"[^>]*aria-invalid=\"true\"");
    EXPECT_TRUE(std::regex_search(reply.body, marked)) << reply.body;
    EXPECT_EQ(Submit(DefaultForm(TokenOf(reply))).status, 200);
  }
}

TEST_F(SetupPageTest, MinStepIsSaidToBeUnused) {
  const HttpReply page = Page().Show();
  EXPECT_NE(page.body.find("id=\"minStepNote\">(not used by the driver)"), std::string::npos);
  EXPECT_NE(SetupLayoutStyle().body.find("#minStepNote { left: 40px; top: 101px; }"),
            std::string::npos);
}

TEST_F(SetupPageTest, CancelStoresNothing) {
  const HttpReply page = Page().Show();
  const size_t before = Writes();
  const HttpReply cancelled = Submit(DefaultForm(TokenOf(page), "cancel"));
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_NE(cancelled.body.find("nothing was stored"), std::string::npos);
  EXPECT_EQ(Writes(), before);
}

TEST_F(SetupPageTest, RefusedWhileLinkedWithTheDriversMessage) {
  const std::string token = TokenOf(Page().Show());
  LinkAbsolute();
  const HttpReply shown = Page().Show();
  EXPECT_EQ(shown.status, 409);
  EXPECT_NE(shown.body.find("You cannot change the driver&#39;s configuration while it is "
                            "connected."),
            std::string::npos);
  const size_t before = Writes();
  EXPECT_EQ(Submit(DefaultForm(token)).status, 409);
  EXPECT_EQ(Writes(), before);
}

TEST_F(SetupPageTest, SavesFromElsewhereOrWithoutAFreshTokenAreRefused) {
  const std::string token = TokenOf(Page().Show());
  const size_t before = Writes();
  EXPECT_EQ(Submit(DefaultForm(token), "http://evil.example").status, 403);
  EXPECT_EQ(Submit(DefaultForm(token), "").status, 403);  // neither Origin nor Referer
  EXPECT_EQ(Submit(DefaultForm("0123456789abcdef0123456789abcdef")).status, 403);
  std::vector<Parameter> noToken = DefaultForm(token);
  noToken.erase(noToken.begin());
  EXPECT_EQ(Submit(noToken).status, 403);
  EXPECT_EQ(Writes(), before);
  // The refused attempts did not spoil the token; a fresh server's page does
  // not take it.
  EXPECT_EQ(Submit(DefaultForm(token)).status, 200);
  ApartmentCalls calls(queue);
  SetupPage fresh(services, calls, Driver(), [] { return false; });
  EXPECT_EQ(SubmitTo(fresh, AlpacaParameters(HttpMethod::Put, DefaultForm(token)), kOrigin).status,
            403);
}

TEST_F(SetupPageTest, AFormLeftOpenPastItsLifetimeMustBeReloaded) {
  const std::string token = TokenOf(Page().Show());
  Advance(std::chrono::hours(12));
  EXPECT_EQ(Submit(DefaultForm(token, "cancel")).status, 200);
  Advance(std::chrono::seconds(1));
  const HttpReply late = Submit(DefaultForm(token, "cancel"));
  EXPECT_EQ(late.status, 403);
  EXPECT_NE(late.body.find("expired"), std::string::npos) << late.body;
}

TEST_F(SetupPageTest, PostedValuesNoControlCanSendAreRefused) {
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"lbPort", "9"}, {"lbPort", "COM1"}, {"Frame2", "optMoveInFast"}, {"frameResolution", ""}};
  for (const Case& c : cases) {
    std::vector<Parameter> form = DefaultForm(TokenOf(Page().Show()));
    for (Parameter& parameter : form) {
      if (parameter.name == c.name) parameter.value = c.value;
    }
    const size_t before = Writes();
    EXPECT_EQ(Submit(form).status, 400) << c.name << "=" << c.value;
    EXPECT_EQ(Writes(), before);
  }
}

TEST_F(SetupPageTest, AStoredPortTheListCannotShowIsShownWithItsErrorAndCanBeReplaced) {
  for (const char* stored : {"9", "x", "-1", "<b>"}) {
    Store("COM Port", stored);
    Store("Braking Delay", "7");
    const HttpReply shown = Page().Show();
    ASSERT_EQ(shown.status, 200) << stored << ": " << shown.body;
    const std::string escaped = std::string(stored) == "<b>" ? "&lt;b&gt;" : stored;
    EXPECT_NE(shown.body.find("<option value=\"0\" selected>" + escaped + "</option>"),
              std::string::npos)
        << stored;
    EXPECT_NE(shown.body.find("id=\"formProblem\""), std::string::npos) << stored;
    EXPECT_NE(shown.body.find("cannot show the stored setting &quot;COM Port&quot; (&quot;" +
                              escaped + "&quot;)"),
              std::string::npos)
        << shown.body;
    // The rest of the form is loaded as stored.
    EXPECT_NE(shown.body.find("id=\"txtBrakingDelay\" name=\"txtBrakingDelay\" value=\"7\""),
              std::string::npos);
  }
  std::vector<Parameter> form = DefaultForm(TokenOf(Page().Show()));
  for (Parameter& parameter : form) {
    if (parameter.name == "lbPort") parameter.value = "3";
  }
  ASSERT_EQ(Submit(form).status, 200);
  EXPECT_EQ(services.store->Stored("COM Port"), "3");
  EXPECT_EQ(Page().Show().body.find("formProblem"), std::string::npos);
}

TEST_F(SetupPageTest, PageDrawsEveryElementOfTheLayoutWhereTheTablePutsIt) {
  const std::string html = Page().Show().body;
  for (const LayoutElement& element : kSetupLayout) {
    EXPECT_NE(html.find("id=\"" + std::string(element.name) + "\""), std::string::npos)
        << element.name;
  }
  EXPECT_NE(html.find("<u>O</u>K"), std::string::npos);
  EXPECT_NE(html.find("<u>C</u>ancel"), std::string::npos);
  const std::string css = SetupLayoutStyle().body;
  // 1560, 1800, 975 x 315 twips, relative to frameBasics.
  EXPECT_NE(css.find("#txtMaxStep { left: 104px; top: 120px; width: 65px; height: 21px; }"),
            std::string::npos);
  EXPECT_NE(css.find(".client { width: 409px; height: 529px; }"), std::string::npos);
}

TEST(NumberBoxFilter, TypedCharactersAreTheDigitsAndHash) {
  EXPECT_EQ(NumberBoxTypedCharacters(), "#0123456789");
}

}  // namespace
}  // namespace kavrel::alpaca
