#include "tmux_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace kavrel::testing {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Runs a program with its arguments and returns its standard output; fails
// when it cannot start or exits with an error.
std::string RunProgram(const std::vector<std::string>& arguments) {
  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    close(output[0]);
    close(output[1]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t count; (count = read(output[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, count);
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string commandLine;
    for (const std::string& argument : arguments) commandLine += argument + " ";
    throw std::runtime_error(commandLine + "failed with exit code " + std::to_string(code) + ": " +
                             text +
                             (code == 127 ? " (is tmux installed? tools/packages/setup.txt)" : ""));
  }
  return text;
}

}  // namespace

TmuxSession::TmuxSession(const std::vector<std::string>& command, int columns, int rows) {
  static std::atomic<int> sessions{0};
  m_Socket = "kavrel-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
  std::vector<std::string> arguments = {
      "new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), "--"};
  arguments.insert(arguments.end(), command.begin(), command.end());
  Run(arguments);
}

TmuxSession::~TmuxSession() {
  try {
    Run({"kill-server"});
  } catch (const std::exception&) {
    // The server ends by itself when its last pane has exited.
  }
}

void TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> arguments = {"send-keys", "-t", "0"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  Run(arguments);
}

void TmuxSession::SendText(const std::string& text) { Run({"send-keys", "-t", "0", "-l", text}); }

void TmuxSession::Resize(int columns, int rows) {
  Run({"resize-window", "-t", "0", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::string TmuxSession::Screen() { return Run({"capture-pane", "-p", "-t", "0"}); }

bool TmuxSession::WaitForScreen(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

std::string TmuxSession::Run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"tmux", "-L", m_Socket, "-f", "/dev/null"});
  return RunProgram(arguments);
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

}  // namespace kavrel::testing
