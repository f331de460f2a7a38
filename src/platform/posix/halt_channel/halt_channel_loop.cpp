#include "platform/posix/halt_channel/halt_channel_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "errors/driver_error.h"
#include "errors/errors.h"
#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

using Clock = std::chrono::steady_clock;

// A request line must arrive this soon after the connection.
constexpr std::chrono::milliseconds kRequestTime{2000};
// An answer the client does not take within this is dropped.
constexpr std::chrono::milliseconds kAnswerTime{2000};
// Connections in hand at once; more wait in the listening sockets' backlog.
constexpr size_t kMostConnections = 32;

const char* const kRefusedPeer = "only the user of this kavrel process, or root, may halt it";
const char* const kRefusedRequest = "the request is not \"halt\"";

struct Connection {
  enum class Step { kReading, kHandling, kWriting };
  int descriptor = -1;
  int listener = -1;
  Step step = Step::kReading;
  PeerCredentials peer;
  std::string received;
  std::string answer;  // the line to send, with its end
  size_t sent = 0;
  Clock::time_point deadline;  // of kReading and kWriting
};

struct Listener {
  int descriptor = -1;
  std::shared_ptr<HaltChannelLoop::Handler> handler;
};

struct Timer {
  std::weak_ptr<void> handle;
  std::function<void()> work;
};

}  // namespace

// Everything the loop's thread and the other threads share, under one
// mutex; the loop lets go of it only to poll and to run handlers and work.
struct HaltChannelLoop::State {
  std::mutex mutex;
  std::condition_variable handled;  // a handler's run ended
  int wake = -1;                    // an eventfd: something above changed
  bool quit = false;
  bool running = false;  // a thread runs the loop
  std::thread::id runner;
  int calling = -1;  // the listener whose handler runs now
  int nextListener = 0;
  int nextConnection = 0;
  std::map<int, Listener> listeners;
  std::map<int, Connection> connections;
  std::deque<std::function<void()>> posted;
  std::multimap<Clock::time_point, Timer> timers;
  // Closed by the loop's thread before it polls again, never under a poll.
  std::vector<int> retired;

  ~State() {
    for (const auto& [number, listener] : listeners) ::close(listener.descriptor);
    for (const auto& [number, connection] : connections) ::close(connection.descriptor);
    for (const int descriptor : retired) ::close(descriptor);
    if (wake >= 0) ::close(wake);
  }

  bool OnLoopThread() const { return running && runner == std::this_thread::get_id(); }

  void Wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
  }

  void Retire(int descriptor) {
    if (running) {
      retired.push_back(descriptor);
    } else {
      ::close(descriptor);
    }
  }

  void Drop(std::map<int, Connection>::iterator connection) {
    Retire(connection->second.descriptor);
    connections.erase(connection);
  }

  void StartWriting(Connection& connection, const halt_channel::Answer& answer) {
    connection.step = Connection::Step::kWriting;
    connection.answer = halt_channel::FormatAnswer(answer) + "\n";
    connection.sent = 0;
    connection.deadline = Clock::now() + kAnswerTime;
  }

  void Refuse(Connection& connection, const char* why) {
    StartWriting(connection, {halt_channel::Answer::Kind::kRefused, std::nullopt, why});
  }

  // Sends what the socket takes now; the connection goes once all is sent
  // or the client has gone.
  void Send(std::map<int, Connection>::iterator found) {
    Connection& connection = found->second;
    while (connection.sent < connection.answer.size()) {
      const ssize_t count =
          ::send(connection.descriptor, connection.answer.data() + connection.sent,
                 connection.answer.size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (count <= 0) break;
      connection.sent += static_cast<size_t>(count);
    }
    Drop(found);
  }

  // Reads what has come; true once the request line is there and is "halt".
  bool Receive(std::map<int, Connection>::iterator found) {
    Connection& connection = found->second;
    while (connection.received.size() < halt_channel::kLongestLine) {
      char buffer[256];
      const ssize_t count = ::recv(connection.descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (count <= 0) break;  // ended, or failed, before its line end
      connection.received.append(buffer, static_cast<size_t>(count));
      if (const size_t end = connection.received.find('\n'); end != std::string::npos) {
        if (connection.received.substr(0, end) == halt_channel::kRequest) return true;
        break;
      }
    }
    Refuse(connection, kRefusedRequest);
    Send(found);
    return false;
  }

  void Accept(int listenerNumber, int descriptor) {
    while (connections.size() < kMostConnections) {
      const int accepted = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted < 0 && errno == EINTR) continue;
      if (accepted < 0) return;
      Connection connection;
      connection.descriptor = accepted;
      connection.listener = listenerNumber;
      connection.deadline = Clock::now() + kRequestTime;
      const std::optional<PeerCredentials> peer = ReadPeerCredentials(accepted);
      const bool allowed = peer && MayRequestHalt(*peer);
      if (peer) connection.peer = *peer;
      const auto placed = connections.emplace(nextConnection++, std::move(connection)).first;
      if (!allowed) {
        // Refused before anything is read from it.
        Refuse(placed->second, kRefusedPeer);
        Send(placed);
      }
    }
  }
};

namespace {

DriverError LoopFailure(int error) {
  return DriverError(errors::kUnexpected, errors::kComponentSource,
                     "Cannot answer halt requests from other kavrel processes: no event "
                     "descriptor: " +
                         SystemReason(error) + ".");
}

HaltChannelLoop::Reply MakeReply(const std::shared_ptr<HaltChannelLoop::State>& state,
                                 int connectionNumber) {
  std::weak_ptr<HaltChannelLoop::State> weak = state;
  return [weak, connectionNumber](halt_channel::Answer answer) {
    const std::shared_ptr<HaltChannelLoop::State> alive = weak.lock();
    if (!alive) return;
    std::lock_guard lock(alive->mutex);
    const auto found = alive->connections.find(connectionNumber);
    if (found == alive->connections.end() || found->second.step != Connection::Step::kHandling) {
      return;
    }
    alive->StartWriting(found->second, answer);
    if (alive->OnLoopThread()) {
      // Out before whatever its caller does next (a line on a terminal
      // that may block).
      alive->Send(found);
    } else {
      alive->Wake();
    }
  };
}

int MillisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The loop itself, on whichever thread runs it, until `stop` is readable
// (none: until quit).
void Run(const std::shared_ptr<HaltChannelLoop::State>& shared, int stop) {
  HaltChannelLoop::State& state = *shared;
  std::unique_lock lock(state.mutex);
  state.running = true;
  state.runner = std::this_thread::get_id();
  std::vector<pollfd> waits;
  std::vector<int> polled;  // the connection (>= 0) or listener (-1 - number) of each wait
  while (!state.quit) {
    for (const int descriptor : state.retired) ::close(descriptor);
    state.retired.clear();

    while (!state.posted.empty() && !state.quit) {
      std::function<void()> work = std::move(state.posted.front());
      state.posted.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
    while (!state.timers.empty() && state.timers.begin()->first <= Clock::now() && !state.quit) {
      Timer timer = std::move(state.timers.begin()->second);
      state.timers.erase(state.timers.begin());
      if (timer.handle.expired()) continue;
      lock.unlock();
      timer.work();
      lock.lock();
    }
    if (state.quit) break;

    std::optional<Clock::time_point> next;
    if (!state.timers.empty()) next = state.timers.begin()->first;
    const Clock::time_point now = Clock::now();
    for (auto connection = state.connections.begin(); connection != state.connections.end();) {
      Connection& held = connection->second;
      if (held.step == Connection::Step::kHandling) {
        ++connection;
        continue;
      }
      if (held.deadline <= now) {
        // A request line that never came is refused; an answer nobody takes is dropped.
        if (held.step == Connection::Step::kReading) {
          auto current = connection++;
          state.Refuse(current->second, kRefusedRequest);
          state.Send(current);
        } else {
          state.Drop(connection++);
        }
        continue;
      }
      next = next ? std::min(*next, held.deadline) : held.deadline;
      ++connection;
    }

    waits.clear();
    polled.clear();
    waits.push_back({state.wake, POLLIN, 0});
    polled.push_back(INT_MIN);
    if (stop >= 0) {
      waits.push_back({stop, POLLIN, 0});
      polled.push_back(INT_MIN);
    }
    if (state.connections.size() < kMostConnections) {
      for (const auto& [number, listener] : state.listeners) {
        waits.push_back({listener.descriptor, POLLIN, 0});
        polled.push_back(-1 - number);
      }
    }
    for (const auto& [number, connection] : state.connections) {
      if (connection.step == Connection::Step::kHandling) continue;
      waits.push_back(
          {connection.descriptor,
           connection.step == Connection::Step::kReading ? short{POLLIN} : short{POLLOUT}, 0});
      polled.push_back(number);
    }
    const int timeout = next ? MillisecondsUntil(*next) : -1;
    lock.unlock();
    const int ready = ::poll(waits.data(), waits.size(), timeout);
    lock.lock();
    if (ready < 0) continue;  // EINTR
    if ((waits[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t read = ::read(state.wake, &count, sizeof count);
    }
    if (stop >= 0 && waits[1].revents != 0) break;

    // Descriptors are closed only at the top of the loop, so each wait's
    // descriptor is still the one polled; its owner may have gone meanwhile.
    std::vector<int> requests;  // connections whose "halt" has come
    for (size_t index = 0; index < waits.size(); ++index) {
      if (waits[index].revents == 0 || polled[index] == INT_MIN) continue;
      if (polled[index] < 0) {
        const int number = -1 - polled[index];
        if (const auto listener = state.listeners.find(number); listener != state.listeners.end()) {
          state.Accept(number, listener->second.descriptor);
        }
        continue;
      }
      const auto connection = state.connections.find(polled[index]);
      if (connection == state.connections.end()) continue;
      if (connection->second.step == Connection::Step::kReading) {
        if (state.Receive(connection)) requests.push_back(connection->first);
      } else if (connection->second.step == Connection::Step::kWriting) {
        state.Send(connection);
      }
    }
    for (const int number : requests) {
      const auto connection = state.connections.find(number);
      if (connection == state.connections.end()) continue;
      const auto listener = state.listeners.find(connection->second.listener);
      if (listener == state.listeners.end()) {
        state.Drop(connection);  // closed meanwhile: nobody to halt for it
        continue;
      }
      connection->second.step = Connection::Step::kHandling;
      const std::shared_ptr<HaltChannelLoop::Handler> handler = listener->second.handler;
      const PeerCredentials peer = connection->second.peer;
      HaltChannelLoop::Reply reply = MakeReply(shared, number);
      state.calling = listener->first;
      lock.unlock();
      try {
        (*handler)(peer, std::move(reply));
      } catch (const std::exception& error) {
        MakeReply(shared,
                  number)({halt_channel::Answer::Kind::kFailed, std::nullopt, error.what()});
      }
      lock.lock();
      state.calling = -1;
      state.handled.notify_all();
    }
  }
  state.running = false;
}

}  // namespace

HaltChannelLoop::HaltChannelLoop() : m_State(std::make_shared<State>()) {
  m_State->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_State->wake < 0) throw LoopFailure(errno);
}

HaltChannelLoop::~HaltChannelLoop() {
  {
    std::lock_guard lock(m_State->mutex);
    m_State->quit = true;
  }
  m_State->Wake();
  if (m_Thread.joinable()) m_Thread.join();
}

void HaltChannelLoop::Start() {
  m_Thread = std::thread([state = m_State] { Run(state, -1); });
}

void HaltChannelLoop::RunUntil(int descriptor) { Run(m_State, descriptor); }

void HaltChannelLoop::Post(std::function<void()> work) {
  std::lock_guard lock(m_State->mutex);
  m_State->posted.push_back(std::move(work));
  m_State->Wake();
}

std::shared_ptr<void> HaltChannelLoop::RunAt(Clock::time_point when, std::function<void()> work) {
  auto handle = std::make_shared<int>(0);
  std::lock_guard lock(m_State->mutex);
  m_State->timers.emplace(when, Timer{handle, std::move(work)});
  m_State->Wake();
  return handle;
}

int HaltChannelLoop::Listen(int descriptor, Handler handler) {
  std::lock_guard lock(m_State->mutex);
  const int number = m_State->nextListener++;
  m_State->listeners[number] = {descriptor, std::make_shared<Handler>(std::move(handler))};
  m_State->Wake();
  return number;
}

void HaltChannelLoop::Close(int listener) {
  State& state = *m_State;
  std::unique_lock lock(state.mutex);
  if (!state.OnLoopThread()) state.handled.wait(lock, [&] { return state.calling != listener; });
  const auto found = state.listeners.find(listener);
  if (found == state.listeners.end()) return;
  state.Retire(found->second.descriptor);
  state.listeners.erase(found);
  for (auto connection = state.connections.begin(); connection != state.connections.end();) {
    if (connection->second.listener == listener &&
        connection->second.step == Connection::Step::kReading) {
      state.Drop(connection++);
    } else {
      ++connection;
    }
  }
  state.Wake();
}

}  // namespace kavrel
