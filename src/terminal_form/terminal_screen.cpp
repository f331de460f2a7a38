#include "terminal_form/terminal_screen.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "errors/errors.h"

namespace kavrel {
namespace {

constexpr int kEscapeDelayMs = 25;

// The write end of the wake-up pipe of the screen that is showing.
std::atomic<int> g_ResizeWake{-1};

void OnResize(int) {
  const int saved = errno;
  const int descriptor = g_ResizeWake.load();
  if (descriptor >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &byte, 1);
  }
  errno = saved;
}

DriverError TerminalFailure(const std::string& reason) {
  return DriverError(errors::kSetupFailure, errors::kComponentSource,
                     "The setup form cannot be shown on this terminal: " + reason);
}

}  // namespace

TerminalScreen::TerminalScreen() {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    throw TerminalFailure("standard input and output must be a terminal.");
  }
  if (::pipe2(m_Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw TerminalFailure("no pipe for resize notices.");
  }
  // Installed before ncurses starts, so that it leaves SIGWINCH to us.
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  g_ResizeWake = m_Wake[1];
  sigaction(SIGWINCH, &action, &m_PreviousResize);
  m_Screen = newterm(nullptr, stdout, stdin);
  if (m_Screen == nullptr) {
    sigaction(SIGWINCH, &m_PreviousResize, nullptr);
    g_ResizeWake = -1;
    ::close(m_Wake[0]);
    ::close(m_Wake[1]);
    const char* type = std::getenv("TERM");
    throw TerminalFailure("the terminal type \"" + std::string(type ? type : "") +
                          "\" is unknown; set TERM (for example TERM=xterm).");
  }
  set_term(m_Screen);
  raw();
  noecho();
  keypad(stdscr, TRUE);
  set_escdelay(kEscapeDelayMs);
}

TerminalScreen::~TerminalScreen() {
  erase();
  refresh();
  endwin();
  delscreen(m_Screen);
  sigaction(SIGWINCH, &m_PreviousResize, nullptr);
  g_ResizeWake = -1;
  ::close(m_Wake[0]);
  ::close(m_Wake[1]);
}

int TerminalScreen::WaitForKey() {
  for (;;) {
    // Keys ncurses has read ahead (the rest of an escape sequence) come first.
    nodelay(stdscr, TRUE);
    const int key = getch();
    nodelay(stdscr, FALSE);
    if (key != ERR) return key;
    pollfd waitFor[2] = {{STDIN_FILENO, POLLIN, 0}, {m_Wake[0], POLLIN, 0}};
    if (::poll(waitFor, 2, -1) < 0 && errno != EINTR) return ERR;
    if (waitFor[1].revents != 0) {
      char drained[64];
      while (::read(m_Wake[0], drained, sizeof drained) > 0) {
      }
      TakeNewSize();
      return KEY_RESIZE;
    }
    if ((waitFor[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return ERR;
  }
}

void TerminalScreen::TakeNewSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resize_term(size.ws_row, size.ws_col);
  }
}

}  // namespace kavrel
