// A pseudo-terminal pair for serial tests: the test plays the controller on
// the master side while the code under test opens the slave device by path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kavrel::testing {

class PtyPair {
 public:
  PtyPair() {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&m_Master, &slave, name, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    m_SlavePath = name;
    ::close(slave);  // the code under test opens its own
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return m_SlavePath; }

  void Write(const std::string& text) const {
    if (::write(m_Master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to the pty master failed");
    }
  }

  // Reads what the code under test sent, waiting up to 5 s for `count` bytes.
  std::string Read(size_t count) const {
    std::string text;
    while (text.size() < count) {
      pollfd waitFor{m_Master, POLLIN, 0};
      if (::poll(&waitFor, 1, 5000) <= 0) break;
      char buffer[256];
      ssize_t got = ::read(m_Master, buffer, std::min(sizeof buffer, count - text.size()));
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

  // Like pulling a USB adapter: the other side of the line goes away.
  void CloseMaster() {
    if (m_Master >= 0) ::close(m_Master);
    m_Master = -1;
  }

 private:
  int m_Master = -1;
  std::string m_SlavePath;
};

}  // namespace kavrel::testing
