// A program run as a child process for end-to-end tests, with its standard
// output and error collected by reader threads. Waits have generous timeouts
// so that a hung program fails the test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kavrel::e2e {

class Subprocess {
 public:
  explicit Subprocess(const std::vector<std::string>& arguments);
  // Kills the child if it still runs.
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // The first line of standard output, once it is complete.
  std::optional<std::string> FirstLine(std::chrono::seconds timeout);
  // Waits until standard output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::seconds timeout);
  void Signal(int signalNumber) const;
  pid_t Pid() const { return m_Pid; }
  // The exit status, or 128 + the signal that ended the child; nullopt on timeout.
  std::optional<int> Wait(std::chrono::seconds timeout);

  std::string Out();
  std::string Err();
  // Stops reading standard error, its pipe shrunk to the least the system
  // allows: a child writing there blocks once the pipe is full (a log
  // nobody reads), until ResumeErr.
  void PauseErr();
  void ResumeErr();

 private:
  void Collect(int descriptor, std::string& into, bool pausable);

  pid_t m_Pid = -1;
  bool m_Exited = false;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::string m_Out;
  std::string m_Err;
  std::thread m_OutReader;
  std::thread m_ErrReader;
  int m_ErrDescriptor = -1;
  bool m_ErrPaused = false;  // guarded by m_Mutex
};

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the kavrel program to its end (at most 60 s).
Result RunKavrel(const std::vector<std::string>& arguments);

}  // namespace kavrel::e2e
