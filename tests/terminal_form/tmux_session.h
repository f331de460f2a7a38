// A detached tmux session on a private server, for driving a terminal program
// with keys and reading its screen in tests. tmux must be installed; when it
// is not, creating a session fails the test with what to install.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kavrel::testing {

class TmuxSession {
 public:
  // Runs `command` (argument list) in a pane of `columns` x `rows`.
  explicit TmuxSession(const std::vector<std::string>& command, int columns = 80, int rows = 24);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys by tmux name ("Tab", "BTab", "Enter", "Escape", "M-o", "Space").
  void SendKeys(const std::vector<std::string>& keys);
  // Characters exactly as given.
  void SendText(const std::string& text);
  std::string Screen();
  // Gives the pane a new size, as a user dragging the window's edge does.
  void Resize(int columns, int rows);
  // Polls the screen until it holds `text`; false after `timeout`.
  bool WaitForScreen(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::string Run(std::vector<std::string> arguments);
  std::string m_Socket;
};

// Waits until `path` exists; false after `timeout`.
bool WaitForFile(const std::string& path,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace kavrel::testing
