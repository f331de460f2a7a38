#include "halt_under_attack.h"

#include <chrono>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "percentile.h"
#include "support/loopback_client.h"

namespace kavrel::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::LoopbackConnection;
using e2e::RawReply;
using Connections = std::vector<std::unique_ptr<LoopbackConnection>>;

constexpr int kHalts = 100;
constexpr auto kReplyLimit = 5s;
// How long a halt's stop may take to reach the controller after its reply.
constexpr auto kStopLimit = 1s;
// Every this many busy connections, one asks for the position, which needs a
// transaction with the controller; the others ask for the name.
constexpr int kPositionEvery = 8;

bool Success(const std::optional<RawReply>& reply) {
  return reply && reply->status == 200 &&
         reply->body.find("\"ErrorNumber\":0,") != std::string::npos;
}

std::unique_ptr<LoopbackConnection> Open(int port, const std::string& firstBytes) {
  auto connection = std::make_unique<LoopbackConnection>(port);
  if (!firstBytes.empty()) connection->Send(firstBytes);
  return connection;
}

// Connections from 127.0.0.1 that each ask, on one kept-alive connection,
// for the name (or the position) again as soon as the answer is in; one the
// server closes is opened again at once, as an eager client would.
class BusyClients {
 public:
  BusyClients(int port, int count) {
    for (int index = 0; index < count; ++index) {
      const std::string target =
          index % kPositionEvery == 0 ? "/api/v1/focuser/0/position" : "/api/v1/focuser/0/name";
      m_Threads.emplace_back(
          [this, port, request = e2e::GetRequest(port, target)] { Ask(port, request); });
    }
    // Under way once every connection has had an answer.
    const auto deadline = Clock::now() + kReplyLimit;
    while (m_Started < count && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }
  ~BusyClients() {
    m_Stop = true;
    for (std::thread& thread : m_Threads) thread.join();
  }
  BusyClients(const BusyClients&) = delete;
  BusyClients& operator=(const BusyClients&) = delete;

  std::string Summary() const {
    return std::to_string(m_Answered) + " requests answered, " + std::to_string(m_Failed) +
           " of them not ErrorNumber 0, " + std::to_string(m_Reopened) +
           " connections closed by the server and opened again";
  }

 private:
  void Ask(int port, const std::string& request) {
    auto connection = std::make_unique<LoopbackConnection>(port);
    bool started = false;
    while (!m_Stop) {
      std::optional<RawReply> reply;
      if (connection->Send(request)) reply = connection->Read(kReplyLimit);
      if (!reply) {
        connection = std::make_unique<LoopbackConnection>(port);
        ++m_Reopened;
        continue;
      }
      ++m_Answered;
      if (!Success(reply)) ++m_Failed;
      if (!started) {
        started = true;
        ++m_Started;
      }
    }
  }

  std::atomic<bool> m_Stop{false};
  std::atomic<int> m_Started{0};
  std::atomic<long> m_Answered{0};
  std::atomic<long> m_Failed{0};
  std::atomic<long> m_Reopened{0};
  std::vector<std::thread> m_Threads;
};

// A new client's halt: answered with success and its stop at the controller.
bool HaltGetsThrough(int port, const std::atomic<int>& stopsReceived) {
  const int stopsBefore = stopsReceived;
  const std::optional<RawReply> reply = e2e::RoundTrip(
      port, e2e::PutRequest(port, "/api/v1/focuser/0/halt", "ClientID=2"), kReplyLimit);
  if (!Success(reply)) return false;
  const auto deadline = Clock::now() + kStopLimit;
  while (stopsReceived == stopsBefore && Clock::now() < deadline) {
    std::this_thread::sleep_for(100us);
  }
  return stopsReceived != stopsBefore;
}

}  // namespace

std::vector<std::string> MeasureHaltUnderAttack(int port, int share,
                                                const std::atomic<int>& stopsReceived) {
  enum class Attack { kNone, kHeld, kBusy };
  const struct {
    std::string name;
    Attack attack;
    std::string firstBytes;  // what each held connection sends
  } rows[] = {
      {"none", Attack::kNone, ""},
      {std::to_string(share) + " idle", Attack::kHeld, ""},
      {std::to_string(share) + " drip-fed heads", Attack::kHeld, "GET /api/v1/focuser/0/name HT"},
      {std::to_string(share) + " busy with well-formed requests", Attack::kBusy, ""},
  };
  std::cout << "\n| attack from 127.0.0.1 | halts answered and at the controller | halt p50 ms | "
               "halt p99 ms |\n";
  std::cout << "|---|---|---|---|\n";
  std::vector<std::string> targets;
  std::vector<std::string> notes;
  for (const auto& row : rows) {
    Connections held;
    if (row.attack == Attack::kHeld) {
      for (int index = 0; index < share; ++index) held.push_back(Open(port, row.firstBytes));
    }
    std::unique_ptr<BusyClients> busy;
    if (row.attack == Attack::kBusy) busy = std::make_unique<BusyClients>(port, share);
    std::vector<double> milliseconds;
    int answered = 0;
    for (int attempt = 0; attempt < kHalts; ++attempt) {
      const auto start = Clock::now();
      answered += HaltGetsThrough(port, stopsReceived) ? 1 : 0;
      milliseconds.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      // Each eviction is taken back, as an attacker would.
      for (auto& connection : held) {
        if (connection->ClosedByServerNow()) connection = Open(port, row.firstBytes);
      }
    }
    if (busy) {
      const std::string summary = busy->Summary();
      busy.reset();
      notes.push_back(row.name + ": " + summary);
    }
    const double p99 = Percentile(milliseconds, 0.99);
    std::cout << std::fixed << std::setprecision(1) << "| " << row.name << " | " << answered << "/"
              << kHalts << " | " << Percentile(milliseconds, 0.5) << " | " << p99 << " |"
              << std::endl;
    std::ostringstream line;
    line << "a new client's halt within 1 s (p99), 127.0.0.1 holding " << row.name << ": "
         << std::fixed << std::setprecision(1) << p99 << " ms, " << answered << "/" << kHalts
         << " answered and at the controller"
         << (p99 < 1000 && answered == kHalts ? " (met)" : " (missed)");
    targets.push_back(line.str());
  }
  for (const std::string& note : notes) std::cout << "(" << note << ")\n";
  return targets;
}

}  // namespace kavrel::bench
