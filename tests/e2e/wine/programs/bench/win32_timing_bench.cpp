// Measures, under Wine or on Windows, how late the apartment's timer ticks
// arrive (first tick after enabling, then each periodic tick) and how long a
// command round trip over the Win32 serial port takes against the simulated
// controller on COM$KAVREL_BENCH_PORT. Prints tables; asserts nothing.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/driver_error.h"
#include "message_pump.h"
#include "platform/win32/win32_serial.h"
#include "platform/win32/window_apartment.h"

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
  return 0;
}
