// The ncurses screen on standard input and output, from creation to end, and
// the wait for the next key. A resize of the terminal (SIGWINCH) ends the
// wait with KEY_RESIZE whichever thread the signal reaches: the form may run
// on the driver's thread while another thread takes the process's signals,
// and ncurses' own handler would only interrupt a read on the thread it ran
// on. The end clears the form away before leaving the screen, so that a
// terminal without an alternate screen (the Linux console, vt100) does not
// keep it.
#pragma once

#include <csignal>

struct screen;

namespace kavrel {

class TerminalScreen {
 public:
  // Fails with errors::kSetupFailure when standard input and output are not a
  // terminal that ncurses knows.
  TerminalScreen();
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // The next key, or KEY_RESIZE once the terminal has a new size (LINES and
  // COLS then hold it).
  int WaitForKey();

 private:
  void TakeNewSize();

  screen* m_Screen = nullptr;
  int m_Wake[2] = {-1, -1};
  struct sigaction m_PreviousResize {};
};

}  // namespace kavrel
