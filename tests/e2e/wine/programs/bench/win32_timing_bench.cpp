// Measures, under Wine or on Windows, how late the apartment's timer ticks
// arrive (first tick after enabling, then each periodic tick) and how long a
// command round trip over the Win32 serial port takes against the simulated
// controller on COM$KAVREL_BENCH_PORT. With $KAVREL_BENCH_FRAMES (the
// controller's frame log) it also times timed moves at the controller, once
// with the driver's timers (timer queues) and once with window-message
// timers (SetTimer) in their place, in one table, and closes with the ratio
// of their p99 errors. Prints tables; asserts nothing.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/focuser.h"
#include "errors/driver_error.h"
#include "message_pump.h"
#include "platform/win32/registry_profile.h"
#include "platform/win32/win32_serial.h"
#include "platform/win32/window_apartment.h"
#include "platform/win32/windows_platform_services.h"
#include "set_timer_apartment.h"
#include "settings/settings.h"

namespace {

double NowMilliseconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

struct Summary {
  double median = 0;
  double p90 = 0;
  double maximum = 0;
};

Summary Summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  Summary summary;
  if (values.empty()) return summary;
  summary.median = values[values.size() / 2];
  summary.p90 = values[values.size() * 9 / 10];
  summary.maximum = values.back();
  return summary;
}

void MeasureTicks(int interval, int ticks) {
  kavrel::win32::WindowApartment apartment;
  std::vector<double> tickTimes;
  std::unique_ptr<kavrel::HelperTimer> timer = apartment.CreateTimer([&] {
    tickTimes.push_back(NowMilliseconds());
    if (static_cast<int>(tickTimes.size()) == ticks) timer->Enabled(false);
  });
  timer->Interval(interval);
  const double enabledAt = NowMilliseconds();
  timer->Enabled(true);
  kavrel::testing::PumpUntil([&] { return !timer->Enabled(); },
                             std::chrono::milliseconds(interval * ticks * 4 + 5000));
  if (tickTimes.empty()) {
    std::printf("%8d ms  no ticks\n", interval);
    return;
  }
  std::vector<double> lateness;
  for (size_t i = 0; i < tickTimes.size(); ++i) {
    lateness.push_back(tickTimes[i] - (enabledAt + interval * static_cast<double>(i + 1)));
  }
  const double first = lateness.front();
  std::vector<double> periods;
  for (size_t i = 1; i < tickTimes.size(); ++i) periods.push_back(tickTimes[i] - tickTimes[i - 1]);
  const Summary late = Summarize(lateness);
  const Summary period = Summarize(periods);
  std::printf("%8d ms  %5zu  %10.3f  %10.3f  %10.3f  %12.3f  %12.3f\n", interval, tickTimes.size(),
              first, late.median, late.maximum, period.median, period.maximum);
}

void MeasureRoundTrips(int port, int count) {
  kavrel::win32::Win32Serial serial;
  serial.Port(static_cast<int16_t>(port));
  serial.Speed(9600);
  serial.ReceiveTimeout(10);
  serial.Connected(true);
  std::vector<double> roundTrips;
  for (int i = 0; i < count; ++i) {
    const double start = NowMilliseconds();
    serial.ClearBuffers();
    serial.Transmit(":GP#");
    serial.ReceiveTerminated("#");
    roundTrips.push_back(NowMilliseconds() - start);
  }
  const Summary summary = Summarize(roundTrips);
  std::printf("GP round trip on COM%d, %d times: median %.3f ms, p90 %.3f ms, max %.3f ms\n", port,
              count, summary.median, summary.p90, summary.maximum);
}

// The frames the controller received, from its log: "6819.853 ms  <- :GM#"
// (kavrel sim) or "6819853us <- :GM#" (the Wine tests' own controller).
struct ControllerFrames {
  int runEnds = 0;                  // FQ frames so far
  std::optional<double> lastPulse;  // ms from the last F+/F- to the FQ after it
};

ControllerFrames ReadFrames(const std::string& path) {
  ControllerFrames frames;
  std::ifstream log(path);
  std::string line;
  double runStart = -1;  // none yet
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    double time = 0;
    std::string unit;
    std::string arrow;
    std::string frame;
    if (!(fields >> time)) continue;
    fields >> unit;
    if (unit.rfind("us", 0) == 0) {
      time /= 1000.0;
    } else if (unit != "ms") {
      continue;
    }
    if (!(fields >> arrow >> frame) || arrow != "<-") continue;
    if (frame == ":F+#" || frame == ":F-#") runStart = time;
    if (frame == ":FQ#") {
      ++frames.runEnds;
      if (runStart >= 0) frames.lastPulse = time - runStart;
      runStart = -1;
    }
  }
  return frames;
}

// The Windows services with another apartment's timers.
class TimerServices final : public kavrel::PlatformServices {
 public:
  TimerServices(kavrel::win32::WindowsPlatformServices& inner, kavrel::Apartment& apartment)
      : m_Inner(inner), m_Apartment(apartment) {}
  kavrel::Apartment& GetApartment() override { return m_Apartment; }
  std::unique_ptr<kavrel::HelperSerial> CreateSerial() override { return m_Inner.CreateSerial(); }
  std::unique_ptr<kavrel::HelperProfile> CreateProfile() override {
    return m_Inner.CreateProfile();
  }
  kavrel::SetupPresenter* GetSetupPresenter() override { return nullptr; }

 private:
  kavrel::win32::WindowsPlatformServices& m_Inner;
  kavrel::Apartment& m_Apartment;
};

constexpr struct {
  int32_t steps;
  int runs;
} kPulseSizes[] = {{5, 20}, {50, 20}, {500, 10}, {2000, 3}};

struct PulseColumn {
  std::vector<std::vector<double>> errors;  // per size, absolute, ms
  std::vector<double> signedMeans;
  std::vector<double> all;
};

PulseColumn MeasurePulses(kavrel::PlatformServices& services, const std::string& framesPath) {
  PulseColumn column;
  kavrel::Focuser focuser(services);
  focuser.Link(true);
  int direction = 1;
  for (const auto& size : kPulseSizes) {
    std::vector<double> errors;
    double signedTotal = 0;
    for (int run = 0; run < size.runs; ++run) {
      direction = -direction;
      const int before = ReadFrames(framesPath).runEnds;
      focuser.Move(direction * size.steps);
      kavrel::testing::PumpUntil([&] { return !focuser.IsMoving(); },
                                 std::chrono::milliseconds(size.steps * 4 + 5000));
      ControllerFrames frames = ReadFrames(framesPath);
      for (int wait = 0; wait < 1000 && frames.runEnds == before; ++wait) {
        Sleep(2);
        frames = ReadFrames(framesPath);
      }
      if (frames.runEnds == before || !frames.lastPulse) {
        throw std::runtime_error("the controller saw no F+/F- ... FQ pair");
      }
      const double error = *frames.lastPulse - size.steps;
      signedTotal += error;
      errors.push_back(std::fabs(error));
      column.all.push_back(std::fabs(error));
    }
    column.errors.push_back(errors);
    column.signedMeans.push_back(signedTotal / size.runs);
  }
  focuser.Link(false);
  return column;
}

double Percentile99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(0.99 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void ComparePulseTimers(const std::string& comPort, const std::string& framesPath) {
  {
    kavrel::win32::RegistryProfile store;
    store.DeviceType(kavrel::kDeviceType);
    kavrel::settings::Write(store, kavrel::settings::kComPort, comPort);
    kavrel::settings::Write(store, kavrel::settings::kBacklashEnable, kavrel::settings::kFalse);
    kavrel::settings::Write(store, kavrel::settings::kMaxIncrement, "10000");
  }
  kavrel::win32::WindowsPlatformServices windows;
  const PulseColumn queues = MeasurePulses(windows, framesPath);
  kavrel::bench::SetTimerApartment standIn(
      static_cast<kavrel::win32::WindowApartment&>(windows.GetApartment()));
  TimerServices setTimerServices(windows, standIn);
  const PulseColumn setTimer = MeasurePulses(setTimerServices, framesPath);

  std::printf(
      "\nTimed move pulse error at the controller on a 9600-baud line (last byte of F+/F- to last "
      "byte of FQ against 1 ms a step), ms\n");
  std::printf("  %-6s %-5s | %-30s | %-30s\n", "", "", "driver's timers (timer queue)",
              "window-message timer (SetTimer)");
  std::printf("  %-6s %-5s | %-9s %-9s %-9s  | %-9s %-9s %-9s\n", "steps", "runs", "mean", "p99",
              "max", "mean", "p99", "max");
  for (size_t index = 0; index < std::size(kPulseSizes); ++index) {
    const auto& a = queues.errors[index];
    const auto& b = setTimer.errors[index];
    std::printf("  %-6d %-5d | %-+9.3f %-9.3f %-9.3f  | %-+9.3f %-9.3f %-9.3f\n",
                kPulseSizes[index].steps, kPulseSizes[index].runs, queues.signedMeans[index],
                Percentile99(a), *std::max_element(a.begin(), a.end()), setTimer.signedMeans[index],
                Percentile99(b), *std::max_element(b.begin(), b.end()));
  }
  const double ours = Percentile99(queues.all);
  const double theirs = Percentile99(setTimer.all);
  std::printf("  %-12s | %-9s %-9.3f %-9s  | %-9s %-9.3f\n\n", "all", "", ours, "", "", theirs);
  std::printf(
      "target: Wine: pulse error p99, window-message timer %.3f ms / timer queue %.3f ms = "
      "%.1f times\n",
      theirs, ours, ours > 0 ? theirs / ours : 0.0);
}

}  // namespace

int main() {
  std::printf("Timer ticks (lateness = tick time - (enable time + n * interval))\n");
  std::printf("%11s  %5s  %10s  %10s  %10s  %12s  %12s\n", "interval", "ticks", "first late",
              "median late", "max late", "median period", "max period");
  const struct {
    int interval;
    int ticks;
  } runs[] = {{1, 200}, {10, 100}, {100, 20}, {500, 6}};
  for (const auto& run : runs) MeasureTicks(run.interval, run.ticks);
  const char* port = std::getenv("KAVREL_BENCH_PORT");
  if (port != nullptr) {
    try {
      MeasureRoundTrips(std::atoi(port), 500);
    } catch (const kavrel::DriverError& error) {
      std::printf("serial: %s\n", error.Description().c_str());
      return 1;
    }
  }
  const char* frames = std::getenv("KAVREL_BENCH_FRAMES");
  const char* pulsePort = std::getenv("KAVREL_BENCH_PULSE_PORT");
  if (frames != nullptr && pulsePort != nullptr) {
    try {
      ComparePulseTimers(pulsePort, frames);
    } catch (const kavrel::DriverError& error) {
      std::printf("pulses: %s\n", error.Description().c_str());
      return 1;
    } catch (const std::exception& error) {
      std::printf("pulses: %s\n", error.what());
      return 1;
    }
  }
  return 0;
}
