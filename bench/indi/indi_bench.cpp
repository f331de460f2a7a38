// kavrel_bench_indi: the latency of a client's ABORT to the halt (":FQ#") at
// the controller, while `kavrel indi --port` (the optimised program, run as
// a child on pipes) serves a move in front of the simulated controller on a
// pty, under one attack per row. An abort counts only when its halt reached
// the controller and its client heard the move end Idle and the abort Ok.
// Then the program's resident memory once the attackers have gone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "abort_rounds.h"
#include "indi_peer.h"
#include "percentile.h"
#include "process_footprint.h"
#include "recorded_controller.h"
#include "repeating_client.h"
#include "temporary_directory.h"

namespace kavrel::bench {
namespace {

using namespace std::chrono_literals;
using e2e::IndiClient;
using e2e::IndiProcess;

constexpr int kAborts = 40;
constexpr auto kHeard = 10s;

// A socket that connects and says nothing.
class IdleSocket {
 public:
  explicit IdleSocket(int port) {
    m_Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~IdleSocket() { ::close(m_Socket); }
  IdleSocket(const IdleSocket&) = delete;
  IdleSocket& operator=(const IdleSocket&) = delete;
  bool ClosedByServer() const {
    char byte;
    const ssize_t count = ::recv(m_Socket, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    if (count == 0) return true;
    if (count > 0) {
      // Told why; the close follows.
      char buffer[4096];
      while (::recv(m_Socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
      }
      return ::recv(m_Socket, buffer, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }
    return false;
  }

 private:
  int m_Socket = -1;
};

std::string SettingWrite(int steps) {
  return "<newNumberVector device='Kavrel' name='FOCUS_BACKLASH_STEPS'><oneNumber "
         "name='FOCUS_BACKLASH_VALUE'>" +
         std::to_string(steps) + "</oneNumber></newNumberVector>\n";
}

struct Row {
  std::string name;
  std::vector<double> milliseconds;
  int through = 0;
  std::string note;
  long residentKilobytes = 0;  // a second after the attack ended
};

class Bench {
 public:
  int Run() {
    m_Directory = NewTemporaryDirectory("kavrel-indi-bench");
    if (m_Directory.empty()) {
      std::cerr << "indi bench: cannot make a working directory\n";
      return 1;
    }
    // Every frame traced on standard error, so that a stalled standard error
    // fills at once.
    m_Server = std::make_unique<IndiProcess>(
        std::vector<std::string>{KAVREL_PROGRAM, "--profile", m_Directory.string(), "--device",
                                 m_Controller.DevicePath(), "--trace", "indi", "--port", "0"});
    if (!m_Server->WaitForErr("INDI server for device \"Kavrel\" on 127.0.0.1:", 30s)) {
      std::cerr << "indi bench: the server did not start:\n" << m_Server->Err();
      return 1;
    }
    m_Port = m_Server->ListeningPort();
    m_Mover = std::make_unique<IndiClient>(m_Port);
    if (!m_Aborts.Link(*m_Mover)) {
      std::cerr << "indi bench: the mover could not connect:\n" << m_Server->Err();
      return 1;
    }
    const long idleKilobytes = FootprintOf(m_Server->Pid()).residentKilobytes;

    std::vector<Row> rows;
    rows.push_back(Measure("no attack", [] { return std::function<std::string()>(); }));
    rows.push_back(Measure("64 idle sockets", [this] {
      auto sockets = std::make_shared<std::vector<std::unique_ptr<IdleSocket>>>();
      for (int index = 0; index < 64; ++index) {
        sockets->push_back(std::make_unique<IdleSocket>(m_Port));
      }
      auto reopened = std::make_shared<int>(0);
      m_BetweenAborts = [this, sockets, reopened] {
        // Each eviction is taken back, as an attacker would.
        for (auto& socket : *sockets) {
          if (socket->ClosedByServer()) {
            socket = std::make_unique<IdleSocket>(m_Port);
            ++*reopened;
          }
        }
      };
      return std::function<std::string()>([sockets, reopened] {
        const std::string note = std::to_string(*reopened) + " idle sockets closed and reopened";
        sockets->clear();
        return note;
      });
    }));
    rows.push_back(Measure("62 non-reading clients", [this] {
      auto clients = std::make_shared<std::vector<std::unique_ptr<IndiClient>>>();
      for (int index = 0; index < 62; ++index) {
        clients->push_back(std::make_unique<IndiClient>(m_Port));
        clients->back()->PauseReading();
        // Each asks for every definition a thousand times and reads none.
        std::string asks;
        for (int ask = 0; ask < 1000; ++ask) asks += e2e::GetProperties();
        clients->back()->Send(asks);
      }
      return std::function<std::string()>([clients] {
        clients->clear();
        return std::string();
      });
    }));
    rows.push_back(Measure("a 40,000-message burst", [this] {
      // One client sends 40,000 setting writes in one burst, again and
      // again, reading what it is told.
      std::string writes;
      for (int index = 0; index < 40000; ++index) writes += SettingWrite(index % 2 + 1);
      auto burst = std::make_shared<RepeatingClient>(m_Port, e2e::GetProperties(), writes);
      return std::function<std::string()>([burst]() mutable {
        const std::string note = std::to_string(burst->Sent()) + " bursts sent";
        burst.reset();
        return note;
      });
    }));
    rows.push_back(Measure("stderr not drained", [this] {
      m_Server->PauseErr();
      m_Server->FillErr();
      return std::function<std::string()>([this] {
        m_Server->ResumeErr();
        return std::string();
      });
    }));

    // The attackers have gone: what the server holds now.
    std::this_thread::sleep_for(3s);
    const long afterKilobytes = FootprintOf(m_Server->Pid()).residentKilobytes;

    std::cout << "kavrel indi --port (optimised build, every frame traced on standard error), "
                 "simulated controller on a pty at pty speed; one client moves, a new client "
                 "aborts each move; "
              << kAborts << " aborts a row\n\n";
    std::cout << "| attack | aborts through (FQ at the controller, Idle/Ok heard) | ABORT to FQ "
                 "p50 ms | p99 ms | resident MB after |\n|---|---|---|---|---|\n";
    std::vector<std::string> targets;
    for (const Row& row : rows) {
      const double p99 = Percentile(row.milliseconds, 0.99);
      std::cout << std::fixed << std::setprecision(2) << "| " << row.name << " | " << row.through
                << "/" << kAborts << " | " << Percentile(row.milliseconds, 0.5) << " | " << p99
                << " | " << row.residentKilobytes / 1024.0 << " |\n";
      std::ostringstream line;
      line << std::fixed << std::setprecision(2) << "target: " << row.name << ": " << row.through
           << "/" << kAborts << " aborts through, p99 " << p99 << " ms (all through, under 10 ms)"
           << (row.through == kAborts && p99 < 10 ? " (met)" : " (missed)");
      targets.push_back(line.str());
    }
    for (const Row& row : rows) {
      if (!row.note.empty()) std::cout << "(" << row.name << ": " << row.note << ")\n";
    }
    std::cout << "\nresident memory: " << idleKilobytes / 1024.0 << " MB linked and idle, "
              << afterKilobytes / 1024.0 << " MB after the attacks\n\n";
    for (const std::string& target : targets) std::cout << target << "\n";
    std::cout << std::fixed << std::setprecision(1)
              << "target: resident memory after the attacks under 20 MB: "
              << afterKilobytes / 1024.0 << " MB"
              << (afterKilobytes < 20 * 1024 ? " (met)" : " (missed)") << "\n";

    m_Mover.reset();
    m_Server->Signal(SIGTERM);
    m_Server->Wait(10s);
    m_Server.reset();
    std::filesystem::remove_all(m_Directory);
    return 0;
  }

 private:
  using Attack = std::function<std::function<std::string()>()>;

  Row Measure(const std::string& name, const Attack& attack) {
    Row row;
    row.name = name;
    m_BetweenAborts = {};
    const std::function<std::string()> end = attack();
    for (int index = 0; index < kAborts; ++index) {
      if (m_BetweenAborts) m_BetweenAborts();
      std::optional<double> measured = m_Aborts.Once(*m_Mover, m_Port);
      if (measured) {
        ++row.through;
        row.milliseconds.push_back(*measured);
      }
    }
    if (end) row.note = end();
    std::this_thread::sleep_for(1s);
    row.residentKilobytes = FootprintOf(m_Server->Pid()).residentKilobytes;
    return row;
  }

  e2e::RecordedController m_Controller;
  AbortRounds m_Aborts{m_Controller, "Kavrel", kHeard};
  std::filesystem::path m_Directory;
  std::unique_ptr<IndiProcess> m_Server;
  std::unique_ptr<IndiClient> m_Mover;
  std::function<void()> m_BetweenAborts;
  int m_Port = 0;
};

}  // namespace
}  // namespace kavrel::bench

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  kavrel::bench::Bench bench;
  return bench.Run();
}
