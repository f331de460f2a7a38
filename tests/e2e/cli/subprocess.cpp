#include "subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace kavrel::e2e {

Subprocess::Subprocess(const std::vector<std::string>& arguments) {
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int failed = ::posix_spawn(&m_Pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (failed != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("cannot start " + arguments.at(0));
  }
  m_ErrDescriptor = errPipe[0];
  m_OutReader = std::thread([this, descriptor = outPipe[0]] { Collect(descriptor, m_Out, false); });
  m_ErrReader = std::thread([this, descriptor = errPipe[0]] { Collect(descriptor, m_Err, true); });
}

Subprocess::~Subprocess() {
  ResumeErr();
  if (!m_Exited) {
    ::kill(m_Pid, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  if (m_OutReader.joinable()) m_OutReader.join();
  if (m_ErrReader.joinable()) m_ErrReader.join();
}

void Subprocess::Collect(int descriptor, std::string& into, bool pausable) {
  char buffer[4096];
  while (true) {
    if (pausable) {
      std::unique_lock lock(m_Mutex);
      m_Changed.wait(lock, [this] { return !m_ErrPaused; });
    }
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    std::lock_guard lock(m_Mutex);
    into.append(buffer, static_cast<size_t>(count));
    m_Changed.notify_all();
  }
  ::close(descriptor);
}

std::optional<std::string> Subprocess::FirstLine(std::chrono::seconds timeout) {
  std::unique_lock lock(m_Mutex);
  if (!m_Changed.wait_for(lock, timeout,
                          [this] { return m_Out.find('\n') != std::string::npos; })) {
    return std::nullopt;
  }
  return m_Out.substr(0, m_Out.find('\n'));
}

bool Subprocess::WaitForOutput(const std::string& text, std::chrono::seconds timeout) {
  std::unique_lock lock(m_Mutex);
  return m_Changed.wait_for(lock, timeout,
                            [this, &text] { return m_Out.find(text) != std::string::npos; });
}

void Subprocess::Signal(int signalNumber) const { ::kill(m_Pid, signalNumber); }

std::optional<int> Subprocess::Wait(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(m_Pid, &status, WNOHANG);
    if (done == m_Pid) break;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_Exited = true;
  ResumeErr();
  if (m_OutReader.joinable()) m_OutReader.join();
  if (m_ErrReader.joinable()) m_ErrReader.join();
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string Subprocess::Out() {
  std::lock_guard lock(m_Mutex);
  return m_Out;
}

std::string Subprocess::Err() {
  std::lock_guard lock(m_Mutex);
  return m_Err;
}

void Subprocess::PauseErr() {
  std::lock_guard lock(m_Mutex);
  m_ErrPaused = true;
  // Fails while the pipe holds more; it is then only slower to fill.
  ::fcntl(m_ErrDescriptor, F_SETPIPE_SZ, 4096);
}

void Subprocess::ResumeErr() {
  std::lock_guard lock(m_Mutex);
  m_ErrPaused = false;
  m_Changed.notify_all();
}

Result RunKavrel(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{KAVREL_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  Subprocess process(command);
  Result result;
  result.exitCode = process.Wait(std::chrono::seconds(60)).value_or(-1);
  result.out = process.Out();
  result.err = process.Err();
  return result;
}

}  // namespace kavrel::e2e
