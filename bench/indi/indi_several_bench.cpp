// kavrel_bench_indi_several: two focusers in one `kavrel indi --port`. The
// latency of a client's ABORT on device "Kavrel" (the simulated controller on
// a pty) to its halt (":FQ#") at that controller, while device "Kavrel
// guide" sits on a controller that never answers and a client keeps asking
// it to connect, beside the same program serving "Kavrel" alone. An abort
// counts only when its halt reached the controller and its client heard the
// move end Idle and the abort Ok. Then the program's threads and resident
// memory with one and with two focusers.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "abort_rounds.h"
#include "indi_peer.h"
#include "percentile.h"
#include "process_footprint.h"
#include "recorded_controller.h"
#include "repeating_client.h"
#include "silent_line.h"
#include "temporary_directory.h"

namespace kavrel::bench {
namespace {

using namespace std::chrono_literals;
using e2e::IndiClient;
using e2e::IndiProcess;
using e2e::Is;
using e2e::Of;

constexpr int kAborts = 40;
constexpr auto kHeard = 15s;
const std::string kMain = "Kavrel";
const std::string kGuide = "Kavrel guide";

// Runs the program once on this profile, waiting at most 30 s; true only when Wait gives 0.
bool RunKavrel(const std::filesystem::path& profile, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{KAVREL_PROGRAM, "--profile", profile.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  IndiProcess run(command);
  return run.Wait(30s) == 0;
}

struct Row {
  std::string name;
  // One entry per counted abort, so its size equals `through`; a failed round leaves no latency
  // here, and the percentiles describe only the rounds that passed.
  std::vector<double> milliseconds;
  int through = 0;
  ProcessFootprint footprint;
  std::string note;
};

class Bench {
 public:
  int Run() {
    m_Directory = NewTemporaryDirectory("kavrel-indi-several-bench");
    if (m_Directory.empty()) {
      std::cerr << "indi several bench: cannot make a working directory\n";
      return 1;
    }
    // The guide is added before its port is set, and || stops at the first command that fails.
    if (!RunKavrel(m_Directory, {"config", "add", "guide"}) ||
        !RunKavrel(m_Directory, {"config", "port", "1", m_Controller.DevicePath()}) ||
        !RunKavrel(m_Directory, {"config", "port", "1", m_Silent.Device(), "--focuser", "guide"})) {
      std::cerr << "indi several bench: cannot set up the profile\n";
      return 1;
    }
    std::vector<Row> rows;
    // Alone comes first: rows.front() and rows.back() below rely on this order.
    for (const bool both : {false, true}) {
      std::optional<Row> row = Measure(both);
      if (!row) return 1;
      rows.push_back(*row);
    }

    std::cout << "kavrel indi --port (optimised build): device Kavrel on the simulated controller "
                 "on a pty; one client moves it, a new client aborts each move; "
              << kAborts << " aborts a row\n\n";
    std::cout << "| served | aborts through (FQ at the controller, Idle/Ok heard) | ABORT to FQ "
                 "p50 ms | p99 ms | max ms | threads | resident MB |\n"
                 "|---|---|---|---|---|---|---|\n";
    for (const Row& row : rows) {
      // max_element on an empty range returns end(), which must not be dereferenced, so a row
      // without a counted abort prints 0.
      const double maximum = row.milliseconds.empty() ? 0
                                                      : *std::max_element(row.milliseconds.begin(),
                                                                          row.milliseconds.end());
      std::cout << std::fixed << std::setprecision(2) << "| " << row.name << " | " << row.through
                << "/" << kAborts << " | " << Percentile(row.milliseconds, 0.5) << " | "
                << Percentile(row.milliseconds, 0.99) << " | " << maximum << " | "
                << row.footprint.threads << " | " << row.footprint.residentKilobytes / 1024.0
                << " |\n";
    }
    for (const Row& row : rows) {
      if (!row.note.empty()) std::cout << "(" << row.name << ": " << row.note << ")\n";
    }
    const Row& alone = rows.front();
    const Row& beside = rows.back();
    // With all 40 aborts counted, 0.99 * 40 = 39.6 gives index 39, the last sorted value, so p99
    // equals the maximum: a single abort of 10 ms or more misses the target.
    const double aloneP99 = Percentile(alone.milliseconds, 0.99);
    const double besideP99 = Percentile(beside.milliseconds, 0.99);
    // The count is checked along with p99, because Percentile gives 0 for no values and a row
    // where every abort failed would otherwise look fast. A missed target changes only the text;
    // Run still returns 0.
    std::cout << std::fixed << std::setprecision(2)
              << "\ntarget: every abort through beside the silent guide, p99 under 10 ms: "
              << beside.through << "/" << kAborts << ", p99 " << besideP99 << " ms (alone "
              << aloneP99 << " ms)"
              << (beside.through == kAborts && besideP99 < 10 ? " (met)" : " (missed)") << "\n"
              << "threads, counted once the server listens: " << alone.footprint.threads
              << " with 1 focuser, " << beside.footprint.threads
              << " with 2 (each focuser's apartment; the silent one's port stays open, with "
                 "its halt channel's thread, while the start's check for a motor left running "
                 "waits on it)"
              << "\n";
    std::filesystem::remove_all(m_Directory);
    return 0;
  }

 private:
  // Measures one row on a server of its own. Empty when the server does not start or the mover
  // cannot link, which makes Run return 1 without printing a table.
  std::optional<Row> Measure(bool both) {
    Row row;
    row.name =
        both ? "Kavrel beside Kavrel guide (silent, asked to connect throughout)" : "Kavrel alone";
    std::vector<std::string> arguments{KAVREL_PROGRAM, "--profile", m_Directory.string()};
    // Both focusers are in the profile by now, so the lone row has to name the one to serve.
    if (!both) arguments.insert(arguments.end(), {"--focuser", "Kavrel"});
    arguments.insert(arguments.end(), {"indi", "--port", "0"});
    IndiProcess server(arguments);
    // The address has to be in the server's output before its port is read below, since port 0
    // fixes no number beforehand.
    if (!server.WaitForErr("INDI server for device", 30s) ||
        !server.WaitForErr("127.0.0.1:", 30s)) {
      std::cerr << "indi several bench: the server did not start:\n" << server.Err();
      return std::nullopt;
    }
    const int port = server.ListeningPort();
    // Taken before this benchmark connects any client, so connections and moves do not add to the
    // figures.
    row.footprint = FootprintOf(server.Pid());
    IndiClient mover(port);
    if (!m_Aborts.Link(mover)) {
      std::cerr << "indi several bench: the mover could not connect:\n" << server.Err();
      return std::nullopt;
    }
    // A client that asks the guide to connect again each time the last try
    // ended, so the guide's thread waits on its silent controller throughout.
    std::unique_ptr<RepeatingClient> pester;
    // The Alert on CONNECTION is what marks a try as ended; if none comes, RepeatingClient waits
    // up to 30 s before it sends again.
    if (both) {
      pester = std::make_unique<RepeatingClient>(
          port, "<getProperties version='1.7' device='Kavrel guide'/>\n",
          e2e::Connect(true, kGuide), Of(kGuide, Is("setSwitchVector", "CONNECTION", "Alert")));
    }
    for (int index = 0; index < kAborts; ++index) {
      if (std::optional<double> measured = m_Aborts.Once(mover, port)) {
        ++row.through;
        row.milliseconds.push_back(*measured);
      }
    }
    if (pester) {
      row.note = std::to_string(pester->Sent()) + " connects of the guide sent";
      // Destroying the client joins its thread, so it no longer sends when the server is told to
      // stop; Sent() has to be read before.
      pester.reset();
    }
    // The next row's server uses the same profile and controller, so this one gets up to 30 s to
    // end first.
    server.Signal(SIGTERM);
    server.Wait(30s);
    return row;
  }

  e2e::RecordedController m_Controller;
  // Initialized from m_Controller, so it must stay declared after it: members are built in
  // declaration order.
  AbortRounds m_Aborts{m_Controller, kMain, kHeard};
  SilentLine m_Silent;
  std::filesystem::path m_Directory;
};

}  // namespace
}  // namespace kavrel::bench

int main() {
  // Writing to a connection whose other end has closed would otherwise raise SIGPIPE and end the
  // benchmark; ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  kavrel::bench::Bench bench;
  return bench.Run();
}
