// The terminal setup form, run in a tmux pane and driven with keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tmux_session.h"

namespace kavrel {
namespace {

using ::testing::HasSubstr;
using testing::TmuxSession;

struct Outcome {
  std::string result;
  std::map<std::string, std::string> stored;
};

class TerminalFormTest : public ::testing::Test {
 protected:
  TerminalFormTest() {
    static int forms = 0;
    m_Directory =
        std::filesystem::temp_directory_path() /
        ("kavrel-terminal-form-" + std::to_string(getpid()) + "-" + std::to_string(forms++));
    std::filesystem::create_directories(m_Directory);
  }
  ~TerminalFormTest() override { std::filesystem::remove_all(m_Directory); }

  // Starts the form on a store holding `lines` ("key=value", "!fail=key").
  TmuxSession& Open(const std::string& lines = "", int columns = 80, int rows = 24) {
    std::ofstream(m_Directory / "store") << lines;
    m_Session = std::make_unique<TmuxSession>(
        std::vector<std::string>{KAVREL_TERMINAL_FORM_HARNESS, (m_Directory / "store").string(),
                                 OutcomePath()},
        columns, rows);
    return *m_Session;
  }

  std::string OutcomePath() const { return (m_Directory / "outcome").string(); }

  Outcome WaitForOutcome() {
    EXPECT_TRUE(testing::WaitForFile(OutcomePath())) << "the form did not close; screen:\n"
                                                     << m_Session->Screen();
    Outcome outcome;
    std::ifstream input(OutcomePath());
    std::getline(input, outcome.result);
    for (std::string line; std::getline(input, line);) {
      const auto equals = line.find('=');
      outcome.stored[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return outcome;
  }

  void WaitForForm(TmuxSession& session) {
    ASSERT_TRUE(session.WaitForScreen("ASCOM Kavrel Setup")) << session.Screen();
  }

 private:
  std::filesystem::path m_Directory;
  std::unique_ptr<TmuxSession> m_Session;
};

TEST_F(TerminalFormTest, ShowsEveryFieldWithItsDefaultOnAnEmptyStore) {
  TmuxSession& session = Open();
  WaitForForm(session);
  const std::string screen = session.Screen();
  for (const char* shown : {"Serial Port:",
                            "< COM1 >",
                            "Focuser Basics",
                            "Max Increment",
                            "[10000   ]",
                            "[20000   ]",
                            "[40000   ]",
                            "Focuser Backlash Compensation",
                            "In (*)",
                            "Out ( )",
                            "[0       ]",
                            "Focuser Braking",
                            "[5       ]",
                            "Focuser Move Speed",
                            "(*) Slow",
                            "( ) Medium",
                            "( ) Fast",
                            "(*) (X1) Low",
                            "( ) (X2) Medium",
                            "( ) (X4) High",
                            "Current Position",
                            "[30000   ]",
                            "Set",
                            "MaxTrys",
                            "[2       ]",
                            "Brake",
                            "This driver allows any ASCOM",
                            "Version 1.0.0",
                            "[ OK ]",
                            "[ Cancel ]"}) {
    EXPECT_THAT(screen, HasSubstr(shown));
  }
  session.SendKeys({"Escape"});
  EXPECT_EQ(WaitForOutcome().result, "cancelled");
}

TEST_F(TerminalFormTest, NumberBoxDropsLettersKeepsHashAndEnterDoesNotPressOk) {
  TmuxSession& session = Open();
  WaitForForm(session);
  // lbPort has the focus; the next stop is txtMaxIncrement.
  session.SendKeys({"Tab", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace"});
  session.SendText("1a-2.");
  session.SendKeys({"Enter"});
  session.SendText("#bX3 ");
  ASSERT_TRUE(session.WaitForScreen("[12#3    ]")) << session.Screen();
  // Back over lbPort and cmdCancel to cmdOK: Enter does not press it, so the
  // form is still there for Cancel to close.
  session.SendKeys({"BTab", "BTab", "BTab", "Enter", "Tab", "Space"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "cancelled");
  EXPECT_TRUE(outcome.stored.empty());
}

TEST_F(TerminalFormTest, SpaceTicksSelectsAndStepsThePortAltOSaves) {
  TmuxSession& session = Open("Backlash Enable=FALSE\n");
  WaitForForm(session);
  // Focus order follows the layout table: lbPort, three boxes, Final Dir.
  // In/Out, Steps, Enable, Delay, Move In Slow/Medium/Fast, ...
  session.SendKeys({"Space", "Space"});                            // COM1 -> COM3
  session.SendKeys({"Tab", "Tab", "Tab", "Tab", "Tab", "Space"});  // Final Dir. Out
  session.SendKeys({"Tab", "Tab", "Space"});                       // Backlash Enable cleared
  session.SendKeys({"Tab", "Tab", "Tab", "Tab", "Space"});         // Move In Fast
  ASSERT_TRUE(session.WaitForScreen("(*) Fast")) << session.Screen();
  session.SendKeys({"M-o"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "saved");
  EXPECT_EQ(outcome.stored.size(), 17u);
  EXPECT_EQ(outcome.stored["COM Port"], "3");
  EXPECT_EQ(outcome.stored["Final Direction"], "Out");
  EXPECT_EQ(outcome.stored["Backlash Enable"], "False");
  EXPECT_EQ(outcome.stored["Move In Speed"], "Fast");
  EXPECT_EQ(outcome.stored["Move Out Speed"], "Slow");
}

TEST_F(TerminalFormTest, EscStoresNothingEvenAfterEdits) {
  TmuxSession& session = Open("Max Step=777\n");
  WaitForForm(session);
  session.SendKeys({"Tab", "Tab", "Tab"});
  session.SendText("99");
  ASSERT_TRUE(session.WaitForScreen("[77799   ]")) << session.Screen();
  session.SendKeys({"Escape"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "cancelled");
  EXPECT_EQ(outcome.stored, (std::map<std::string, std::string>{{"Max Step", "777"}}));
}

TEST_F(TerminalFormTest, CancelButtonStoresNothing) {
  TmuxSession& session = Open();
  WaitForForm(session);
  session.SendKeys({"BTab", "Space"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "cancelled");
  EXPECT_TRUE(outcome.stored.empty());
}

TEST_F(TerminalFormTest, OkTellsWhichValuesWereNotStored) {
  TmuxSession& session = Open("!fail=Nudge Range\n");
  WaitForForm(session);
  session.SendKeys({"M-o"});
  ASSERT_TRUE(session.WaitForScreen("These settings could not be stored")) << session.Screen();
  EXPECT_THAT(session.Screen(), HasSubstr("Nudge Range: Injected profile failure"));
  session.SendKeys({"Enter"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "saved");
  EXPECT_EQ(outcome.stored.size(), 16u);
  EXPECT_EQ(outcome.stored.count("Nudge Range"), 0u);
}

// OK with values the next link could not take: the form says which and why,
// stores nothing, and comes back with the values as typed for correcting.
TEST_F(TerminalFormTest, OkWithValuesTheLinkCannotTakeStoresNothingAndReturnsToTheForm) {
  TmuxSession& session = Open("Braking Delay=5\n", 100, 30);
  WaitForForm(session);
  EXPECT_THAT(session.Screen(), HasSubstr("[20000   ]  (unused)"));  // Min Step
  session.SendKeys({"Tab"});  // txtMaxIncrement: 10000 -> 1000099999999
  session.SendText("99999999");
  // Over Max Step, Final Dir., Steps and Enable to Delay: 5 -> 500.
  session.SendKeys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
  session.SendText("00");
  session.SendKeys({"M-o"});
  ASSERT_TRUE(session.WaitForScreen("Nothing was stored; these values are refused:"))
      << session.Screen();
  const std::string screen = session.Screen();
  EXPECT_THAT(screen, HasSubstr("\"Max Increment\" cannot be \"1000099999999\": it must be a "
                                "whole number from -2147483648 to 2147483647."));
  EXPECT_THAT(screen, HasSubstr("\"Braking Delay\" cannot be \"500\": it must be a whole number "
                                "from 0 to 255."));
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForScreen("[500     ]")) << session.Screen();  // as typed
  // Corrected (Delay back to 5, Max Increment to 10000), OK stores all seventeen.
  session.SendKeys({"BSpace", "BSpace"});
  for (int stop = 0; stop < 7; ++stop) session.SendKeys({"BTab"});
  for (int typed = 0; typed < 8; ++typed) session.SendKeys({"BSpace"});
  ASSERT_TRUE(session.WaitForScreen("[10000   ]")) << session.Screen();
  session.SendKeys({"M-o"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "saved");
  EXPECT_EQ(outcome.stored.size(), 17u);
  EXPECT_EQ(outcome.stored["Max Increment"], "10000");
  EXPECT_EQ(outcome.stored["Braking Delay"], "5");
}

TEST_F(TerminalFormTest, ARefusedFormCancelledAfterwardsStoresNothing) {
  TmuxSession& session = Open("Set New Position Enable=True\nSet New Position=45000\n", 100, 30);
  WaitForForm(session);
  session.SendKeys({"M-o"});
  ASSERT_TRUE(
      session.WaitForScreen("\"Set New Position\" cannot be \"45000\": it must be a "
                            "position from 0 to Max Step (40000)."))
      << session.Screen();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForScreen("ASCOM Kavrel Setup")) << session.Screen();
  session.SendKeys({"Escape"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "cancelled");
  EXPECT_EQ(outcome.stored, (std::map<std::string, std::string>{{"Set New Position Enable", "True"},
                                                                {"Set New Position", "45000"}}));
}

TEST_F(TerminalFormTest, TooSmallATerminalSaysHowLargeAndEscStillCancels) {
  TmuxSession& session = Open("", 60, 20);
  ASSERT_TRUE(session.WaitForScreen("Enlarge the terminal to 79 x")) << session.Screen();
  session.SendKeys({"Escape"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "cancelled");
  EXPECT_TRUE(outcome.stored.empty());
}

TEST_F(TerminalFormTest, UnusablePortFailsBeforeShowing) {
  Open("COM Port=9\n");
  Outcome outcome = WaitForOutcome();
  EXPECT_THAT(outcome.result, HasSubstr("error The setup form cannot show the stored setting"));
}

}  // namespace
}  // namespace kavrel
