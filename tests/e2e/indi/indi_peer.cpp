#include "indi_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

namespace kavrel::e2e {

Match Is(const std::string& element, const std::string& property, const std::string& state) {
  return [=](const indi::XmlElement& message) {
    const std::string* name = message.Attribute("name");
    const std::string* actual = message.Attribute("state");
    return message.name == element && name && *name == property &&
           (state.empty() || (actual && *actual == state));
  };
}

Match Ends(const std::string& property) {
  return [=](const indi::XmlElement& message) {
    const std::string* name = message.Attribute("name");
    const std::string* state = message.Attribute("state");
    return message.name == "setNumberVector" && name && *name == property && state &&
           *state != "Busy";
  };
}

Match BusyBetween(const std::string& property, double low, double high) {
  return [=](const indi::XmlElement& message) {
    if (!Is("setNumberVector", property, "Busy")(message)) return false;
    const double value = FirstValue(message);
    return value > low && value < high;
  };
}

Match Of(const std::string& device, Match match) {
  return [device, match](const indi::XmlElement& message) {
    const std::string* named = message.Attribute("device");
    return named && *named == device && match(message);
  };
}

double FirstValue(const indi::XmlElement& message) {
  return message.children.empty() ? -1 : std::stod(message.children[0].text);
}

IndiStream::~IndiStream() {
  Drop();
  ResumeReading();
  if (m_Reader.joinable()) m_Reader.join();
  if (m_Read >= 0) ::close(m_Read);
}

void IndiStream::Begin(int readDescriptor, int writeDescriptor) {
  m_Read = readDescriptor;
  m_Write = writeDescriptor;
  m_Reader = std::thread([this] { ReadLoop(); });
}

void IndiStream::ReadLoop() {
  indi::StreamReader reader(
      [this](const indi::XmlElement& message) {
        std::lock_guard lock(m_Mutex);
        m_Messages.push_back(message);
        m_Changed.notify_all();
      },
      [this](const std::string& reason) {
        std::lock_guard lock(m_Mutex);
        m_Refusals.push_back(reason);
      });
  char buffer[8192];
  for (;;) {
    {
      std::unique_lock lock(m_Mutex);
      m_Changed.wait(lock, [this] { return !m_Paused; });
    }
    const ssize_t count = ::read(m_Read, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    reader.Feed(std::string_view(buffer, static_cast<std::size_t>(count)));
  }
  std::lock_guard lock(m_Mutex);
  m_Ended = true;
  m_Changed.notify_all();
}

void IndiStream::Send(const std::string& xml) {
  std::string_view rest = xml;
  while (m_Write >= 0 && !rest.empty()) {
    const ssize_t written = ::send(m_Write, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == ENOTSOCK) {
      const ssize_t piped = ::write(m_Write, rest.data(), rest.size());
      if (piped <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(piped));
      continue;
    }
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<indi::XmlElement> IndiStream::WaitFor(const Match& match,
                                                    std::chrono::seconds timeout) {
  std::unique_lock lock(m_Mutex);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (m_Next < m_Messages.size()) {
      const indi::XmlElement& message = m_Messages[m_Next++];
      if (match(message)) return message;
    }
    if (m_Ended) return std::nullopt;
    if (m_Changed.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::vector<indi::XmlElement> IndiStream::All() {
  std::lock_guard lock(m_Mutex);
  return m_Messages;
}

std::vector<std::string> IndiStream::Refusals() {
  std::lock_guard lock(m_Mutex);
  return m_Refusals;
}

void IndiStream::PauseReading() {
  std::lock_guard lock(m_Mutex);
  m_Paused = true;
}

void IndiStream::ResumeReading() {
  std::lock_guard lock(m_Mutex);
  m_Paused = false;
  m_Changed.notify_all();
}

void IndiStream::CloseSending() {
  if (m_Write < 0) return;
  if (m_Write == m_Read) {
    ::shutdown(m_Write, SHUT_WR);
  } else {
    ::close(m_Write);
  }
  m_Write = -1;
}

void IndiStream::Drop() {
  if (m_Read >= 0) ::shutdown(m_Read, SHUT_RDWR);
  if (m_Write >= 0 && m_Write != m_Read) ::close(m_Write);
  m_Write = -1;
}

IndiProcess::IndiProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, int pipeBytes) {
  int input[2], output[2], error[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
      ::pipe2(error, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipes");
  }
  if (pipeBytes > 0 && (::fcntl(output[1], F_SETPIPE_SZ, pipeBytes) < 0 ||
                        ::fcntl(error[1], F_SETPIPE_SZ, pipeBytes) < 0)) {
    throw std::runtime_error("cannot size the pipes");
  }
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Built before the fork: the child only calls what is safe after it.
  std::vector<std::string> variables = environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const std::string& given : environment) replaced |= given.rfind(name + "=", 0) == 0;
    if (!replaced) variables.push_back(variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  m_Pid = ::fork();
  if (m_Pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(error[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::close(error[1]);
  const int errorRead = error[0];
  m_ErrRead = errorRead;
  m_ErrReader = std::thread([this, errorRead] {
    char buffer[4096];
    for (;;) {
      {
        std::unique_lock lock(m_ErrMutex);
        m_ErrChanged.wait(lock, [this] { return !m_ErrPaused; });
      }
      const ssize_t count = ::read(errorRead, buffer, sizeof buffer);
      if (count <= 0) break;
      std::lock_guard lock(m_ErrMutex);
      m_Err.append(buffer, static_cast<std::size_t>(count));
      m_ErrChanged.notify_all();
    }
  });
  Begin(output[0], input[1]);
}

IndiProcess::~IndiProcess() {
  if (!m_Exited && m_Pid > 0) {
    ::kill(m_Pid, SIGKILL);
    ::waitpid(m_Pid, nullptr, 0);
  }
  CloseSending();
  ResumeErr();
  if (m_ErrReader.joinable()) m_ErrReader.join();
  ::close(m_ErrRead);
}

void IndiProcess::PauseErr() {
  std::lock_guard lock(m_ErrMutex);
  m_ErrPaused = true;
}

void IndiProcess::ResumeErr() {
  std::lock_guard lock(m_ErrMutex);
  m_ErrPaused = false;
  m_ErrChanged.notify_all();
}

void IndiProcess::FillErr() {
  const std::string self = "/proc/self/fd/" + std::to_string(m_ErrRead);
  const int filler = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (filler < 0) throw std::runtime_error("cannot open the standard error pipe to fill it");
  const std::string line = "(filler)\n";
  while (::write(filler, line.data(), line.size()) > 0) {
  }
  ::close(filler);
}

int IndiProcess::ErrWaiting() const {
  int waiting = 0;
  ::ioctl(m_ErrRead, FIONREAD, &waiting);
  return waiting;
}

int IndiProcess::ErrCapacity() const { return ::fcntl(m_ErrRead, F_GETPIPE_SZ); }

std::string IndiProcess::Err() {
  std::lock_guard lock(m_ErrMutex);
  return m_Err;
}

bool IndiProcess::WaitForErr(const std::string& text, std::chrono::seconds timeout) {
  std::unique_lock lock(m_ErrMutex);
  return m_ErrChanged.wait_for(lock, timeout,
                               [&] { return m_Err.find(text) != std::string::npos; });
}

int IndiProcess::ListeningPort() {
  const std::string err = Err();
  std::smatch match;
  return std::regex_search(err, match, std::regex(R"(127\.0\.0\.1:(\d+))")) ? std::stoi(match[1])
                                                                            : 0;
}

void IndiProcess::Signal(int signalNumber) const { ::kill(m_Pid, signalNumber); }

std::optional<int> IndiProcess::Wait(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(m_Pid, &status, WNOHANG);
    if (done == m_Pid) {
      m_Exited = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::poll(nullptr, 0, 20);
  }
  return std::nullopt;
}

IndiClient::IndiClient(int port) {
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(client);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  Begin(client, client);
}

std::string GetProperties() { return "<getProperties version='1.7'/>\n"; }

std::string Connect(bool on, const std::string& device) {
  return "<newSwitchVector device='" + device + "' name='CONNECTION'><oneSwitch name='CONNECT'>" +
         (on ? "On" : "Off") + "</oneSwitch><oneSwitch name='DISCONNECT'>" + (on ? "Off" : "On") +
         "</oneSwitch></newSwitchVector>\n";
}

std::string MoveTo(int position, const std::string& device) {
  return "<newNumberVector device='" + device +
         "' name='ABS_FOCUS_POSITION'><oneNumber name='FOCUS_ABSOLUTE_POSITION'>" +
         std::to_string(position) + "</oneNumber></newNumberVector>\n";
}

std::string Abort(const std::string& device) {
  return "<newSwitchVector device='" + device +
         "' name='FOCUS_ABORT_MOTION'><oneSwitch name='ABORT'>On</oneSwitch></newSwitchVector>\n";
}

}  // namespace kavrel::e2e
