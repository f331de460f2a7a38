// Timing of the driver on the POSIX platform, against the simulated
// controller on a pseudo-terminal, printed as tables, each once on an idle
// machine and once with every core busy (stress-ng), side by side:
// - lateness of the event loop's timer ticks, armed as the driver arms its
//   timers (interval, then enabled) with intervals of 1 to 10 ms;
// - pulse length of timed moves, from the last byte of F+/F- to the last
//   byte of FQ as the controller receives them (and as the driver hands them
//   over), against the requested length, with the controller at pty speed
//   and at the pace of 1200-, 9600- and 115200-baud lines, for plain moves
//   and for the return leg of a backlash move. A pseudo-terminal cannot tell
//   the driver the pace the simulator keeps, so the bench tells it (the
//   byte time a real port reports for its speed);
// - transactions per second (GP and its reply), unpaced and paced, against
//   what a 9600-baud line allows.
// The simulator's thread gets the same real-time scheduling as the driver's
// event loop, so that its own lateness does not count as the driver's.
// Closing lines: the targets, "target: ..." (./dev bench gathers them at its
// end). Measures and prints; asserts nothing.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cpu_load.h"
#include "driver/hosted_focuser.h"
#include "platform/apartment_calls.h"
#include "platform/forwarding_serial.h"
#include "platform/forwarding_services.h"
#include "platform/posix/event_loop/event_loop_apartment.h"
#include "platform/posix/event_loop/real_time_scheduling.h"
#include "platform/posix/posix_services.h"
#include "platform/posix/posix_stack.h"
#include "platform/posix/profile/toml_profile.h"
#include "platform/posix/temporary_directory.h"
#include "platform/tracing_serial.h"
#include "platform/tracing_services.h"
#include "settings/settings.h"
#include "simulator/pty_server.h"

namespace kavrel {
namespace {

using std::chrono::microseconds;

constexpr int kTicks = 1000;
constexpr int kUnpacedTransactions = 2000;
constexpr int kPacedTransactions = 200;
constexpr int32_t kWireBaud = 9600;
constexpr int32_t kLineBauds[] = {1200, 9600, 115200};
// ":GP#" out and "4E20#" back: 9 bytes of 10 bits.
constexpr double kWireMilliseconds = 9 * 10 * 1000.0 / kWireBaud;

struct Summary {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
  double mean = 0;
};

Summary Summarize(std::vector<double> values) {
  Summary summary;
  if (values.empty()) return summary;
  std::sort(values.begin(), values.end());
  auto at = [&values](double fraction) {
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
  };
  summary.p50 = at(0.50);
  summary.p99 = at(0.99);
  summary.max = values.back();
  for (double value : values) summary.mean += value;
  summary.mean /= static_cast<double>(values.size());
  return summary;
}

double Milliseconds(microseconds duration) {
  return static_cast<double>(duration.count()) / 1000.0;
}

// The simulator's line, with its thread as the driver's loop thread.
PtyLine Line(int32_t baud) {
  return PtyLine(baud, [] { EnterRealTimeScheduling(); });
}

Summary TickLateness() {
  EventLoopApartment apartment;
  apartment.Start();
  std::vector<double> lateness;
  lateness.reserve(kTicks);
  std::promise<void> done;
  std::unique_ptr<HelperTimer> timer;
  microseconds due{0};
  int32_t interval = 1;

  auto arm = [&] {
    interval = interval % 10 + 1;
    timer->Interval(interval);
    timer->Enabled(true);
    due = apartment.Now() + std::chrono::milliseconds(interval);
  };
  ApartmentQueue queue(apartment);
  ApartmentCalls calls(queue);
  calls.WaitUnbounded([&] {
    timer = apartment.CreateTimer([&] {
      lateness.push_back(Milliseconds(apartment.Now() - due));
      timer->Enabled(false);
      if (lateness.size() < static_cast<size_t>(kTicks)) {
        arm();
      } else {
        done.set_value();
      }
    });
    arm();
  });
  done.get_future().wait();
  calls.WaitUnbounded([&] { timer.reset(); });
  return Summarize(lateness);
}

// The frames the controller received, with their times, in order.
class FrameTimes {
 public:
  void Add(const FrameLogEntry& entry) {
    if (entry.direction != FrameDirection::kReceived) return;
    std::lock_guard lock(m_Mutex);
    m_Frames.push_back(entry);
  }
  // The time from the last run command (F+ or F-) to the FQ after it.
  // With `run`, only a pulse that this run command started.
  std::optional<microseconds> LastPulse(const std::string& run = {}) const {
    std::lock_guard lock(m_Mutex);
    for (size_t index = m_Frames.size(); index-- > 0;) {
      if (m_Frames[index].frame != ":FQ#") continue;
      for (size_t start = index; start-- > 0;) {
        if (m_Frames[start].frame == ":F+#" || m_Frames[start].frame == ":F-#") {
          if (!run.empty() && m_Frames[start].frame != run) return std::nullopt;
          return m_Frames[index].time - m_Frames[start].time;
        }
      }
      return std::nullopt;
    }
    return std::nullopt;
  }
  void Clear() {
    std::lock_guard lock(m_Mutex);
    m_Frames.clear();
  }

 private:
  mutable std::mutex m_Mutex;
  std::vector<FrameLogEntry> m_Frames;
};

// The same pulse as the driver hands its frames to the serial port.
class SentTimes {
 public:
  void Add(const WireEvent& event) {
    if (event.direction != WireEvent::Direction::Sent) return;
    std::lock_guard lock(m_Mutex);
    if (event.text == ":F+#" || event.text == ":F-#") m_RunSent = event.time;
    if (event.text == ":FQ#" && m_RunSent) m_Pulse = event.time - *m_RunSent;
  }
  std::optional<microseconds> TakePulse() {
    std::lock_guard lock(m_Mutex);
    auto pulse = m_Pulse;
    m_Pulse.reset();
    m_RunSent.reset();
    return pulse;
  }

 private:
  std::mutex m_Mutex;
  std::optional<microseconds> m_RunSent;
  std::optional<microseconds> m_Pulse;
};

// The port as a serial line of `baud` reports itself: the simulator's pty
// carries the bytes at once and paces them itself.
class LineSerial : public ForwardingSerial {
 public:
  LineSerial(std::unique_ptr<HelperSerial> inner, int32_t baud)
      : ForwardingSerial(std::move(inner)),
        m_ByteTime(baud > 0 ? std::chrono::nanoseconds(10LL * 1'000'000'000 / baud)
                            : std::chrono::nanoseconds(0)) {}
  std::chrono::nanoseconds ByteTime() const override { return m_ByteTime; }

 private:
  std::chrono::nanoseconds m_ByteTime;
};

class LineServices : public ForwardingServices {
 public:
  LineServices(PlatformServices& inner, int32_t baud) : ForwardingServices(inner), m_Baud(baud) {}
  std::unique_ptr<HelperSerial> CreateSerial() override {
    return std::make_unique<LineSerial>(Inner().CreateSerial(), m_Baud);
  }

 private:
  int32_t m_Baud;
};

struct Rig {
  Rig(const std::filesystem::path& profile, const std::string& device,
      TracingSerial::Sink sink = {}, int32_t baud = 0)
      : stack(PosixOptions{profile, device}),
        line(stack.Services(), baud),
        tracing(line, std::move(sink)) {
    focuser.emplace(tracing);
    focuser->WaitUnbounded([](Focuser& driver) { driver.Link(true); });
  }
  void WaitWhileMoving() {
    while (focuser->WaitUnbounded([](Focuser& driver) { return driver.IsMoving(); })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  PosixStack stack;
  LineServices line;
  TracingServices tracing;
  std::optional<HostedFocuser> focuser;
};

struct PulseRow {
  int32_t steps = 0;
  int runs = 0;
  double meanError = 0;  // signed: negative when the pulse came short
  Summary error;         // of the absolute error
};

struct PulseTable {
  std::vector<PulseRow> rows;
  Summary all;   // every pulse of every row
  Summary sent;  // every pulse as the driver sent it
};

constexpr std::pair<int32_t, int> kPulseSizes[] = {{5, 50}, {50, 50}, {500, 20}};
// The backlash row: moves of kBacklashMove outward against the final
// direction In, whose return leg is a pulse of kBacklashSteps.
constexpr int32_t kBacklashSteps = 20;
constexpr int32_t kBacklashMove = 30;
constexpr int kBacklashRuns = 10;
// A row's label for the backlash leg.
constexpr int32_t kBacklashRow = -1;

void SetBacklash(const std::filesystem::path& profile, bool enabled) {
  TomlProfile store(profile);
  store.DeviceType(kDeviceType);
  settings::Write(store, settings::kBacklashEnable, enabled ? settings::kTrue : settings::kFalse);
  settings::Write(store, settings::kBacklashSteps, std::to_string(kBacklashSteps));
  settings::Write(store, settings::kFinalDirection, settings::kIn);
}

PulseTable Pulses(const std::filesystem::path& profile, int32_t baud) {
  ControllerConfig config;
  config.mode = ControllerMode::kTimed;
  config.maxTravel = 1'000'000;
  config.startPosition = 500'000;
  FrameTimes frames;
  SentTimes sent;
  PtyServer server(
      config, [&frames](const FrameLogEntry& entry) { frames.Add(entry); }, Line(baud));
  std::optional<Rig> rig;
  rig.emplace(
      profile, server.DevicePath(), [&sent](const WireEvent& event) { sent.Add(event); }, baud);
  PulseTable table;
  std::vector<double> everyError;
  std::vector<double> sentErrors;
  int direction = 1;
  for (const auto& [steps, runs] : kPulseSizes) {
    std::vector<double> errors;
    double signedTotal = 0;
    for (int run = 0; run < runs; ++run) {
      direction = -direction;
      frames.Clear();
      rig->focuser->WaitUnbounded(
          [steps, direction](Focuser& driver) { driver.Move(direction * steps); });
      rig->WaitWhileMoving();
      // The FQ may still be on its way through the pty and the line.
      std::optional<microseconds> pulse = frames.LastPulse();
      for (int wait = 0; wait < 500 && !pulse; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pulse = frames.LastPulse();
      }
      if (!pulse) throw std::runtime_error("no F+/F- ... FQ pair seen by the controller");
      const double error = Milliseconds(*pulse) - steps;
      signedTotal += error;
      errors.push_back(std::abs(error));
      everyError.push_back(std::abs(error));
      if (const auto sentPulse = sent.TakePulse()) {
        sentErrors.push_back(std::abs(Milliseconds(*sentPulse) - steps));
      }
    }
    table.rows.push_back({steps, runs, signedTotal / runs, Summarize(errors)});
  }
  // The backlash leg: a new link loads the backlash settings.
  rig.reset();
  SetBacklash(profile, true);
  rig.emplace(
      profile, server.DevicePath(), [&sent](const WireEvent& event) { sent.Add(event); }, baud);
  std::vector<double> errors;
  double signedTotal = 0;
  for (int run = 0; run < kBacklashRuns; ++run) {
    frames.Clear();
    rig->focuser->WaitUnbounded([](Focuser& driver) { driver.Move(kBacklashMove); });
    rig->WaitWhileMoving();
    std::optional<microseconds> pulse;
    for (int wait = 0; wait < 500; ++wait) {
      // The second pulse: the return leg's F- and its FQ.
      pulse = frames.LastPulse(":F-#");
      if (pulse) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!pulse) throw std::runtime_error("no backlash leg seen by the controller");
    const double error = Milliseconds(*pulse) - kBacklashSteps;
    signedTotal += error;
    errors.push_back(std::abs(error));
    everyError.push_back(std::abs(error));
    if (const auto sentPulse = sent.TakePulse()) {
      sentErrors.push_back(std::abs(Milliseconds(*sentPulse) - kBacklashSteps));
    }
  }
  table.rows.push_back(
      {kBacklashRow, kBacklashRuns, signedTotal / kBacklashRuns, Summarize(errors)});
  rig.reset();
  SetBacklash(profile, false);
  table.all = Summarize(everyError);
  table.sent = Summarize(sentErrors);
  return table;
}

struct Rate {
  double perSecond = 0;
  double milliseconds = 0;
};

Rate TransactionRate(const std::filesystem::path& profile, int32_t baud) {
  PtyServer server(ControllerConfig{}, {}, Line(baud));
  Rig rig(profile, server.DevicePath());
  const int count = baud == 0 ? kUnpacedTransactions : kPacedTransactions;
  const auto elapsed = rig.focuser->WaitUnbounded([count](Focuser& driver) {
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < count; ++index) driver.position();
    return std::chrono::steady_clock::now() - start;
  });
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return {count / seconds, seconds * 1000.0 / count};
}

// One set of measurements on the machine as it is.
struct Condition {
  std::string scheduling;
  Summary ticks;
  PulseTable ptyPulses;
  std::vector<std::pair<int32_t, PulseTable>> linePulses;  // by baud
  Rate ptyRate;
  Rate wireRate;
};

Condition Measure(const std::filesystem::path& profile) {
  Condition condition;
  EventLoopApartment probe;
  probe.Start();
  ApartmentQueue queue(probe);
  condition.scheduling =
      ApartmentCalls(queue).Wait([&probe] { return probe.Scheduling().Describe(); });
  condition.ticks = TickLateness();
  condition.ptyPulses = Pulses(profile, 0);
  for (const int32_t baud : kLineBauds)
    condition.linePulses.emplace_back(baud, Pulses(profile, baud));
  condition.ptyRate = TransactionRate(profile, 0);
  condition.wireRate = TransactionRate(profile, kWireBaud);
  return condition;
}

void PrintTicks(const Condition& idle, const Condition& loaded) {
  std::printf("Timer tick lateness (%d ticks, intervals 1-10 ms, armed as the driver arms), ms\n",
              kTicks);
  std::printf("  %-8s %-8s %-8s %-8s %-8s\n", "", "p50", "p99", "max", "mean");
  for (const auto& [name, condition] : {std::pair{"idle", &idle}, std::pair{"loaded", &loaded}}) {
    const Summary& ticks = condition->ticks;
    std::printf("  %-8s %-8.3f %-8.3f %-8.3f %-8.3f\n", name, ticks.p50, ticks.p99, ticks.max,
                ticks.mean);
  }
  std::printf("\n");
}

void PrintPulses(const char* title, const PulseTable& idle, const PulseTable& loaded) {
  std::printf("%s\n", title);
  std::printf("  %-6s %-5s | %-36s | %-36s\n", "", "", "idle", "every core busy");
  std::printf("  %-6s %-5s | %-8s %-8s %-8s %-8s | %-8s %-8s %-8s %-8s\n", "steps", "runs", "mean",
              "p50", "p99", "max", "mean", "p50", "p99", "max");
  for (size_t index = 0; index < idle.rows.size(); ++index) {
    const PulseRow& a = idle.rows[index];
    const PulseRow& b = loaded.rows[index];
    const std::string label =
        a.steps == kBacklashRow ? "bl " + std::to_string(kBacklashSteps) : std::to_string(a.steps);
    std::printf("  %-6s %-5d | %-+8.3f %-8.3f %-8.3f %-8.3f | %-+8.3f %-8.3f %-8.3f %-8.3f\n",
                label.c_str(), a.runs, a.meanError, a.error.p50, a.error.p99, a.error.max,
                b.meanError, b.error.p50, b.error.p99, b.error.max);
  }
  std::printf("  %-12s | %-8s %-8.3f %-8.3f %-8.3f | %-8s %-8.3f %-8.3f %-8.3f\n", "all", "",
              idle.all.p50, idle.all.p99, idle.all.max, "", loaded.all.p50, loaded.all.p99,
              loaded.all.max);
  std::printf("  %-12s | %-8s %-8s %-8.3f %-8.3f | %-8s %-8s %-8.3f %-8.3f\n", "as sent", "", "",
              idle.sent.p99, idle.sent.max, "", "", loaded.sent.p99, loaded.sent.max);
  std::printf("\n");
}

void PrintRates(const Condition& idle, const Condition& loaded) {
  std::printf("Transactions (GP and its reply, in a row; %d at pty speed, %d paced)\n",
              kUnpacedTransactions, kPacedTransactions);
  std::printf("  %-22s %-8s %-12s %-18s %-s\n", "controller", "machine", "per second",
              "ms a transaction", "wire limit at 9600 baud");
  const auto row = [](const char* line, const char* machine, const Rate& rate) {
    std::printf("  %-22s %-8s %-12.0f %-18.3f %.3f ms (%.0f/s): %.0f%% of it\n", line, machine,
                rate.perSecond, rate.milliseconds, kWireMilliseconds, 1000.0 / kWireMilliseconds,
                100.0 * rate.perSecond * kWireMilliseconds / 1000.0);
  };
  row("pty speed", "idle", idle.ptyRate);
  row("pty speed", "busy", loaded.ptyRate);
  row("paced at 9600 baud", "idle", idle.wireRate);
  row("paced at 9600 baud", "busy", loaded.wireRate);
  std::printf("\n");
}

// The driver's own share comes along: between the driver and the controller
// the pty hands the frames over in a kernel worker thread of normal priority.
std::string Target(const char* what, const PulseTable& pulses, double limit) {
  char line[200];
  std::snprintf(line, sizeof line, "target: %s: %.3f ms (at most %.1f ms: %s; as sent: %.3f ms)",
                what, pulses.all.p99, limit, pulses.all.p99 <= limit ? "met" : "MISSED",
                pulses.sent.p99);
  return line;
}

}  // namespace
}  // namespace kavrel

int main() {
  using namespace kavrel;
  try {
    TemporaryDirectory profile("kavrel-bench");
    {
      TomlProfile store(profile.Path());
      store.DeviceType(kDeviceType);
      settings::Write(store, settings::kMaxIncrement, "10000");
      settings::Write(store, settings::kBacklashEnable, settings::kFalse);
    }
    const int cores = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    std::fprintf(stderr, "timing bench: idle run...\n");
    const Condition idle = Measure(profile.Path());
    std::fprintf(stderr, "timing bench: run with stress-ng --cpu %d...\n", cores);
    std::optional<Condition> loaded;
    {
      bench::CpuLoad load(cores);
      loaded = Measure(profile.Path());
    }
    std::printf("Driver's event loop: %s\n", idle.scheduling.c_str());
    std::printf(
        "Busy: stress-ng --cpu %d (every core); the simulator's thread is scheduled as the "
        "loop\n\n",
        cores);
    PrintTicks(idle, *loaded);
    PrintPulses(
        "Timed move pulse error at the controller, controller at pty speed (F+/F- frame to FQ "
        "frame against 1 ms a step), ms",
        idle.ptyPulses, loaded->ptyPulses);
    for (size_t index = 0; index < idle.linePulses.size(); ++index) {
      const int32_t baud = idle.linePulses[index].first;
      char title[400];
      std::snprintf(title, sizeof title,
                    "The same on a %d-baud line (an FQ frame takes %.1f ms: a shorter pulse runs "
                    "that long, the shortest the line allows; \"bl %d\" is the %d ms return leg "
                    "of a backlash move), ms",
                    baud, 4 * 10 * 1000.0 / baud, kBacklashSteps, kBacklashSteps);
      PrintPulses(title, idle.linePulses[index].second, loaded->linePulses[index].second);
    }
    PrintRates(idle, *loaded);

    const auto at9600 = [](const Condition& condition) -> const PulseTable& {
      for (const auto& [baud, table] : condition.linePulses) {
        if (baud == kWireBaud) return table;
      }
      throw std::runtime_error("no 9600-baud table");
    };
    const std::vector<std::string> targets{
        Target("pulse error p99 at the controller, pty speed, every core busy", loaded->ptyPulses,
               1.0),
        Target("pulse error p99 at the controller, pty speed, idle", idle.ptyPulses, 0.5),
        Target("pulse error p99 at the controller, 9600 baud, idle", at9600(idle), 1.0),
        Target("pulse error p99 at the controller, 9600 baud, every core busy", at9600(*loaded),
               1.0)};
    for (const std::string& line : targets) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "benchmark failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
