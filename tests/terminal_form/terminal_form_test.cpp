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
using ::testing::Not;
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
  const std::filesystem::path& Directory() const { return m_Directory; }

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

TEST_F(TerminalFormTest, NumberBoxDropsLettersKeepsHashAndEnterOnOkStores) {
  TmuxSession& session = Open();
  WaitForForm(session);
  // lbPort has the focus; the next stop is txtMaxIncrement, its text selected:
  // what is typed replaces it.
  session.SendKeys({"Tab"});
  session.SendText("1a-2.");
  session.SendKeys({"Enter"});  // a single-line box ignores it
  session.SendText("#bX3 ");
  ASSERT_TRUE(session.WaitForScreen("[12#3    ]")) << session.Screen();
  // The box keeps "#", the link does not take it: out again before OK.
  session.SendKeys({"BSpace", "BSpace"});
  session.SendText("3");
  ASSERT_TRUE(session.WaitForScreen("[123     ]")) << session.Screen();
  // Back over lbPort and cmdCancel to cmdOK, where Enter presses it.
  session.SendKeys({"BTab", "BTab", "BTab", "Enter"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "saved");
  EXPECT_EQ(outcome.stored["Max Increment"], "123");
  EXPECT_EQ(outcome.stored.size(), 17u);
}

TEST_F(TerminalFormTest, EnterOnCancelStoresNothingAndEnterElsewherePressesNothing) {
  TmuxSession& session = Open();
  WaitForForm(session);
  session.SendKeys({"Enter", "Tab", "Enter", "Tab", "Tab", "Tab", "Enter"});  // port, box, group
  session.SendKeys({"Tab", "Tab", "Tab", "Enter"});                           // a check box
  session.SendKeys({"BTab", "BTab", "BTab", "BTab", "BTab", "BTab"});
  session.SendText("7");  // back on txtMaxIncrement: the form is still open
  ASSERT_TRUE(session.WaitForScreen("[7       ]")) << session.Screen();
  session.SendKeys({"BTab", "BTab", "Enter"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "cancelled");
  EXPECT_TRUE(outcome.stored.empty());
}

// Tab goes down the left column, then down the right one, and stops once at
// each option group, where Left and Right change the selection; Left and
// Right change the COM port too. Each change below lands on a different
// setting, so a stop out of order shows in what is stored.
TEST_F(TerminalFormTest, TabFollowsTheColumnsAndStopsOncePerOptionGroup) {
  TmuxSession& session = Open();
  WaitForForm(session);
  session.SendKeys({"Right", "Right", "Left"});             // lbPort: COM1 -> COM2
  session.SendKeys({"Tab", "Tab", "Tab", "Tab"});           // Max Increment, Min, Max, Move In
  session.SendKeys({"Right", "Right", "Right"});            // Move In: Medium, Fast, stays Fast
  session.SendKeys({"Tab", "Right"});                       // Move Out: Medium
  session.SendKeys({"Tab", "Tab", "Space"});                // Current Position, Set: ticked
  session.SendKeys({"Tab", "Right"});                       // right column: Final Dir. Out
  session.SendKeys({"Tab", "Tab", "Space"});                // Steps, Backlash Enable: ticked
  session.SendKeys({"Down", "Down", "Right", "Left"});      // Delay, Resolution: Medium, Low
  session.SendKeys({"Right", "Right"});                     // Resolution: High
  session.SendKeys({"Tab", "Tab", "Tab", "Tab", "Space"});  // MaxTrys, Range, Enable, Brake
  ASSERT_TRUE(session.WaitForScreen("(*) (X4) High")) << session.Screen();
  session.SendKeys({"Tab", "Enter"});  // OK
  Outcome outcome = WaitForOutcome();
  ASSERT_EQ(outcome.result, "saved");
  EXPECT_EQ(outcome.stored["COM Port"], "2");
  EXPECT_EQ(outcome.stored["Move In Speed"], "Fast");
  EXPECT_EQ(outcome.stored["Move Out Speed"], "Medium");
  EXPECT_EQ(outcome.stored["Set New Position Enable"], "True");
  EXPECT_EQ(outcome.stored["Final Direction"], "Out");
  EXPECT_EQ(outcome.stored["Backlash Enable"], "True");
  EXPECT_EQ(outcome.stored["Resolution"], "(X4) High");
  EXPECT_EQ(outcome.stored["Nudge Enable"], "False");
  EXPECT_EQ(outcome.stored["Nudge With Braking"], "True");
}

TEST_F(TerminalFormTest, SpaceTicksSelectsAndStepsThePortAltOSaves) {
  TmuxSession& session = Open("Backlash Enable=FALSE\n");
  WaitForForm(session);
  session.SendKeys({"Space", "Space"});                     // COM1 -> COM3
  session.SendKeys({"Tab", "Tab", "Tab", "Tab"});           // the Move In group
  session.SendKeys({"Right", "Right", "Space"});            // Fast
  session.SendKeys({"Tab", "Tab", "Tab", "Tab", "Right"});  // Final Dir. Out
  session.SendKeys({"Tab", "Tab", "Space"});                // Backlash Enable cleared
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

// A value longer than its box reads from its start with ">" for the rest;
// End shows its last digits after "<"; focused, typing replaces a value.
TEST_F(TerminalFormTest, ALongValueScrollsAndTypingReplacesIt) {
  TmuxSession& session = Open("Set New Position=123456789012\n");
  WaitForForm(session);
  EXPECT_THAT(session.Screen(), HasSubstr("[12345678>"));
  session.SendKeys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "End"});  // Current Position
  ASSERT_TRUE(session.WaitForScreen("<6789012 ]")) << session.Screen();
  session.SendKeys({"Home", "DC", "DC", "DC"});
  ASSERT_TRUE(session.WaitForScreen("[45678901>")) << session.Screen();
  session.SendKeys({"BTab", "BTab", "BTab"});  // Max Step, selected on arrival
  session.SendText("60000");
  ASSERT_TRUE(session.WaitForScreen("[60000   ]")) << session.Screen();
  session.SendKeys({"M-o"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "saved");
  EXPECT_EQ(outcome.stored["Set New Position"], "456789012");
  EXPECT_EQ(outcome.stored["Max Step"], "60000");
}

// The form runs on a thread other than the one that takes the process's
// signals (as under kavrel); a resize still redraws it at once, no key needed.
TEST_F(TerminalFormTest, AResizeRedrawsAtOnce) {
  TmuxSession& session = Open("", 60, 20);
  ASSERT_TRUE(session.WaitForScreen("Enlarge the terminal to 79 x")) << session.Screen();
  session.Resize(100, 30);
  ASSERT_TRUE(session.WaitForScreen("ASCOM Kavrel Setup")) << session.Screen();
  session.Resize(60, 20);
  ASSERT_TRUE(session.WaitForScreen("Enlarge the terminal")) << session.Screen();
  session.Resize(120, 40);
  ASSERT_TRUE(session.WaitForScreen("ASCOM Kavrel Setup")) << session.Screen();
  // Centred in the new width.
  const std::string screen = session.Screen();
  const std::string title = screen.substr(0, screen.find('\n'));
  EXPECT_EQ(title.find("ASCOM Kavrel Setup"), std::size_t{(120 - 79) / 2 + (79 - 18) / 2})
      << screen;
  session.SendKeys({"Escape"});
  EXPECT_EQ(WaitForOutcome().result, "cancelled");
}

// On a terminal without an alternate screen the form is cleared away on the
// way out, by Esc as by OK.
TEST_F(TerminalFormTest, TheScreenIsClearedOnExitWithoutAnAlternateScreen) {
  for (const char* key : {"Escape", "M-o"}) {
    std::ofstream(Directory() / "store") << "";
    std::filesystem::remove(OutcomePath());
    TmuxSession session({"sh", "-c",
                         "echo before; TERM=linux '" + std::string(KAVREL_TERMINAL_FORM_HARNESS) +
                             "' '" + (Directory() / "store").string() + "' '" + OutcomePath() +
                             "'; echo closed; sleep 60"});
    ASSERT_TRUE(session.WaitForScreen("ASCOM Kavrel Setup")) << session.Screen();
    session.SendKeys({key});
    ASSERT_TRUE(session.WaitForScreen("closed")) << key << "\n" << session.Screen();
    const std::string screen = session.Screen();
    EXPECT_THAT(screen, Not(HasSubstr("Focuser Basics"))) << key << "\n" << screen;
    EXPECT_THAT(screen, Not(HasSubstr("[ OK ]"))) << key << "\n" << screen;
  }
}

TEST_F(TerminalFormTest, EscStoresNothingEvenAfterEdits) {
  TmuxSession& session = Open("Max Step=777\n");
  WaitForForm(session);
  session.SendKeys({"Tab", "Tab", "Tab"});
  session.SendText("99");
  ASSERT_TRUE(session.WaitForScreen("[99      ]")) << session.Screen();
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
  session.SendKeys({"Tab"});  // txtMaxIncrement, its text selected: typing replaces it
  session.SendText("1000099999999");
  session.SendKeys({"M-o"});
  ASSERT_TRUE(session.WaitForScreen("Nothing was stored; these values are refused:"))
      << session.Screen();
  EXPECT_THAT(session.Screen(),
              HasSubstr("\"Max Increment\" cannot be \"1000099999999\": it must be a "
                        "whole number from 1 to Max Step (40000)."));
  session.SendKeys({"Enter"});
  // Back with the value as typed, the box marked, the focus on it.
  ASSERT_TRUE(session.WaitForScreen("!10000999>")) << session.Screen();
  EXPECT_THAT(session.Screen(), HasSubstr("Refused at OK (marked !!): Max Increment"));
  EXPECT_FALSE(std::filesystem::exists(OutcomePath()));
  // Corrected (the text is selected on return, so typing replaces it), OK
  // stores all seventeen.
  session.SendText("10000");
  ASSERT_TRUE(session.WaitForScreen("[10000   ]")) << session.Screen();
  session.SendKeys({"M-o"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "saved");
  EXPECT_EQ(outcome.stored.size(), 17u);
  EXPECT_EQ(outcome.stored["Max Increment"], "10000");
  EXPECT_EQ(outcome.stored["Braking Delay"], "5");
}

// Each refused box is marked when the form comes back, the first one has
// the focus, and a mark goes as soon as its box is changed.
TEST_F(TerminalFormTest, ARefusedOkMarksEachRefusedBoxUntilItIsChanged) {
  TmuxSession& session = Open(
      "Set New Position Enable=True\nSet New Position=45000\nBacklash Steps=12x\n"
      "!device=/dev/ttyUSB0\n",
      100, 30);
  WaitForForm(session);
  session.SendKeys({"M-o"});
  ASSERT_TRUE(session.WaitForScreen("Nothing was stored")) << session.Screen();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForScreen("Refused at OK (marked !!): ")) << session.Screen();
  std::string screen = session.Screen();
  // The line of refusals leaves the device's lines as they were.
  EXPECT_THAT(screen, HasSubstr("Device for COM1: < (no port table entry) >")) << screen;
  EXPECT_THAT(screen, HasSubstr("Opens now: /dev/ttyS0 (the default for COM Port 1)")) << screen;
  EXPECT_THAT(screen, HasSubstr("!45000   !")) << screen;  // Set New Position
  EXPECT_THAT(screen, HasSubstr("!12x     !")) << screen;  // Backlash Steps
  EXPECT_THAT(screen, HasSubstr("[40000   ]")) << screen;  // Max Step, not refused
  // The focus is on Set New Position, its text selected: typing replaces it.
  session.SendText("100");
  ASSERT_TRUE(session.WaitForScreen("[100     ]")) << session.Screen();
  screen = session.Screen();
  EXPECT_THAT(screen, HasSubstr("!12x     !")) << screen;
  EXPECT_THAT(screen, Not(HasSubstr("!45000"))) << screen;
  session.SendKeys({"M-o"});
  ASSERT_TRUE(session.WaitForScreen("Nothing was stored")) << session.Screen();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForScreen("Refused at OK (marked !!): Backlash Steps"))
      << session.Screen();
  EXPECT_THAT(session.Screen(), HasSubstr("[100     ]"));
  session.SendText("7");  // now on Backlash Steps
  ASSERT_TRUE(session.WaitForScreen("[7       ]")) << session.Screen();
  session.SendKeys({"M-o"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "saved");
  EXPECT_EQ(outcome.stored["Set New Position"], "100");
  EXPECT_EQ(outcome.stored["Backlash Steps"], "7");
}

// Picking a device shows at once what the port would open after OK; going
// back to no pick shows what it opens now; OK maps the pick.
TEST_F(TerminalFormTest, PickingADeviceUpdatesWhatThePortOpensAtOnce) {
  TmuxSession& session = Open("!device=/dev/ttyUSB0\n!device=/dev/ttyACM0\n", 100, 30);
  WaitForForm(session);
  ASSERT_TRUE(session.WaitForScreen("Opens now: /dev/ttyS0 (the default for COM Port 1)"))
      << session.Screen();
  session.SendKeys({"Tab", "Right"});  // the device line, next to the port
  ASSERT_TRUE(session.WaitForScreen("Opens after OK: /dev/ttyUSB0 (picked here for COM Port 1)"))
      << session.Screen();
  session.SendKeys({"Right"});
  ASSERT_TRUE(session.WaitForScreen("Opens after OK: /dev/ttyACM0 (picked here for COM Port 1)"))
      << session.Screen();
  session.SendKeys({"Right"});  // past the last: no pick
  ASSERT_TRUE(session.WaitForScreen("Opens now: /dev/ttyS0 (the default for COM Port 1)"))
      << session.Screen();
  session.SendKeys({"Left"});
  ASSERT_TRUE(session.WaitForScreen("Opens after OK: /dev/ttyACM0")) << session.Screen();
  session.SendKeys({"M-o"});
  Outcome outcome = WaitForOutcome();
  EXPECT_EQ(outcome.result, "saved");
  EXPECT_EQ(outcome.stored["!port 1"], "/dev/ttyACM0");
}

// On an 80 x 24 terminal a long by-id name and why it opens wrap below the
// device, whole.
TEST_F(TerminalFormTest, ALongDevicePickWrapsWholeOnASmallTerminal) {
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ8Q3-if00-port0";
  TmuxSession& session = Open("!device=" + byId + "\n");
  WaitForForm(session);
  session.SendKeys({"Tab", "Right"});
  ASSERT_TRUE(session.WaitForScreen("(picked here for COM Port 1)")) << session.Screen();
  const std::string screen = session.Screen();
  EXPECT_THAT(screen, HasSubstr("Opens after OK:\n")) << screen;
  EXPECT_THAT(screen, HasSubstr(byId + "\n")) << screen;
  EXPECT_THAT(screen, HasSubstr("Tab moves")) << screen;
  session.SendKeys({"Escape"});
  EXPECT_EQ(WaitForOutcome().result, "cancelled");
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
