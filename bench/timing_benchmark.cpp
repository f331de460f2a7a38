// Timing of the driver on the POSIX platform, against the simulated
// controller on a pseudo-terminal, printed as tables:
// - lateness of the event loop's timer ticks, armed as the driver arms its
//   timers (interval, then enabled) with intervals of 1 to 10 ms;
// - pulse length of timed moves, from the F+ frame to the FQ frame as the
//   controller receives them, against the requested length;
// - transactions per second on the pseudo-terminal (GP and its reply).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "driver/hosted_focuser.h"
#include "platform/posix/event_loop_apartment.h"
#include "platform/posix/posix_services.h"
#include "platform/posix/temporary_directory.h"
#include "platform/posix/toml_profile.h"
#include "platform/tracing_serial.h"
#include "platform/tracing_services.h"
#include "settings/settings.h"
#include "simulator/pty_server.h"

namespace kavrel {
namespace {

using std::chrono::microseconds;

constexpr int kTicks = 1000;
constexpr int kTransactions = 2000;

struct Summary {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
  double mean = 0;
};

Summary Summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&values](double fraction) {
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
  };
  Summary summary;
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

void TickLateness() {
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
  Invoke(apartment, [&] {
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
  Invoke(apartment, [&] { timer.reset(); });
  const Summary summary = Summarize(lateness);
  std::printf("Timer tick lateness (%d ticks, intervals 1-10 ms, armed as the driver arms)\n",
              kTicks);
  std::printf("  %-10s %-10s %-10s %-10s\n", "p50 ms", "p99 ms", "max ms", "mean ms");
  std::printf("  %-10.3f %-10.3f %-10.3f %-10.3f\n\n", summary.p50, summary.p99, summary.max,
              summary.mean);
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
  std::optional<microseconds> LastPulse() const {
    std::lock_guard lock(m_Mutex);
    for (size_t index = m_Frames.size(); index-- > 0;) {
      if (m_Frames[index].frame != ":FQ#") continue;
      for (size_t start = index; start-- > 0;) {
        if (m_Frames[start].frame == ":F+#" || m_Frames[start].frame == ":F-#") {
          return m_Frames[index].time - m_Frames[start].time;
        }
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex m_Mutex;
  std::vector<FrameLogEntry> m_Frames;
};

struct Rig {
  Rig(const std::filesystem::path& profile, const std::string& device,
      TracingSerial::Sink sink = {})
      : services(apartment, PosixOptions{profile, device}), tracing(services, std::move(sink)) {
    apartment.Start();
    focuser.emplace(tracing);
    focuser->Run([](Focuser& driver) { driver.Link(true); });
  }
  void WaitWhileMoving() {
    while (focuser->Run([](Focuser& driver) { return driver.IsMoving(); })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  EventLoopApartment apartment;
  PosixServices services;
  TracingServices tracing;
  std::optional<HostedFocuser> focuser;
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

void PulseLengths(const std::filesystem::path& profile) {
  ControllerConfig config;
  config.mode = ControllerMode::kTimed;
  config.maxTravel = 1'000'000;
  config.startPosition = 500'000;
  FrameTimes frames;
  SentTimes sent;
  PtyServer server(config, [&frames](const FrameLogEntry& entry) { frames.Add(entry); });
  Rig rig(profile, server.DevicePath(), [&sent](const WireEvent& event) { sent.Add(event); });

  std::printf(
      "Timed move pulse length (F+/F- frame to FQ frame; errors in ms against 1 ms per step)\n");
  std::printf("  %-7s %-5s | %-28s %-10s | %-10s %-10s\n", "", "", "at the controller", "",
              "as sent by the driver", "");
  std::printf("  %-7s %-5s | %-9s %-9s %-9s %-9s | %-10s %-10s\n", "steps", "runs", "mean",
              "err p50", "err p99", "err max", "err p99", "err max");
  const std::pair<int32_t, int> sizes[] = {{5, 50}, {50, 50}, {500, 20}, {5000, 3}};
  int direction = 1;
  for (const auto& [steps, runs] : sizes) {
    std::vector<double> errors;
    std::vector<double> driverErrors;
    double total = 0;
    for (int run = 0; run < runs; ++run) {
      direction = -direction;
      rig.focuser->Run([steps, direction](Focuser& driver) { driver.Move(direction * steps); });
      rig.WaitWhileMoving();
      // The FQ may still be on its way through the pty.
      std::optional<microseconds> pulse;
      for (int wait = 0; wait < 100 && !pulse; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pulse = frames.LastPulse();
      }
      if (!pulse) throw std::runtime_error("no F+/F- ... FQ pair seen by the controller");
      total += Milliseconds(*pulse);
      errors.push_back(std::abs(Milliseconds(*pulse) - steps));
      if (auto driverPulse = sent.TakePulse()) {
        driverErrors.push_back(std::abs(Milliseconds(*driverPulse) - steps));
      }
    }
    const Summary summary = Summarize(errors);
    const Summary driver = Summarize(driverErrors);
    std::printf("  %-7d %-5d | %-9.3f %-9.3f %-9.3f %-9.3f | %-10.3f %-10.3f\n", steps, runs,
                total / runs, summary.p50, summary.p99, summary.max, driver.p99, driver.max);
  }
  std::printf("\n");
}

void TransactionRate(const std::filesystem::path& profile) {
  PtyServer server(ControllerConfig{});
  Rig rig(profile, server.DevicePath());
  const auto elapsed = rig.focuser->Run([](Focuser& driver) {
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < kTransactions; ++index) driver.position();
    return std::chrono::steady_clock::now() - start;
  });
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // ":GP#" out and "4E20#" back: 9 characters of 10 bits at 9600 baud.
  const double wireMilliseconds = 9 * 10 * 1000.0 / 9600;
  std::printf("Transactions on the pseudo-terminal (GP and its reply, %d in a row)\n",
              kTransactions);
  std::printf("  %-16s %-18s %-24s\n", "per second", "us per transaction",
              "wire time at 9600 baud");
  std::printf("  %-16.0f %-18.1f %.1f ms\n", kTransactions / seconds, seconds * 1e6 / kTransactions,
              wireMilliseconds);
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
    TickLateness();
    PulseLengths(profile.Path());
    TransactionRate(profile.Path());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "benchmark failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
