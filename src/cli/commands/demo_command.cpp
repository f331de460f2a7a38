#include "cli/commands/demo_command.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/commands/frame_explainer.h"
#include "cli/wire_format.h"
#include "driver/hosted_focuser.h"
#include "errors/errors.h"
#include "platform/posix/posix_stack.h"
#include "platform/posix/profile/toml_profile.h"
#include "platform/posix/temporary_directory.h"
#include "platform/tracing_services.h"
#include "settings/settings.h"
#include "simulator/pty_server.h"

namespace kavrel::cli {
namespace {

namespace settings = kavrel::settings;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPoll{20};
constexpr std::chrono::seconds kMoveTimeout{15};
// The controllers keep a real line's pace, so the times shown are wire times.
constexpr int32_t kBaud = 9600;

// Prints the tour: headings, notes, and each frame on the driver's side of
// the wire with the time since the tour began.
class TourPrinter {
 public:
  explicit TourPrinter(std::ostream& out) : m_Out(out), m_Start(Clock::now()) {}

  void Heading(const std::string& text) {
    std::lock_guard lock(m_Mutex);
    m_Out << "\n" << text << "\n" << std::flush;
  }
  void Note(const std::string& text) {
    std::lock_guard lock(m_Mutex);
    m_Out << "   " << text << "\n" << std::flush;
  }
  void Wire(const WireEvent& event) {
    std::lock_guard lock(m_Mutex);
    const auto now = Elapsed();
    std::string explanation = m_Explainer.Explain(event);
    if (event.direction == WireEvent::Direction::Sent) {
      if (event.text == ":F+#" || event.text == ":F-#") m_RunStart = now;
      if (event.text == ":FQ#" && m_RunStart) {
        char ran[48];
        std::snprintf(ran, sizeof ran, " (ran %.1f ms)",
                      static_cast<double>((now - *m_RunStart).count()) / 1000.0);
        explanation += ran;
        m_RunStart.reset();
      }
    }
    m_Out << FormatMilliseconds(now) << "  "
          << (event.direction == WireEvent::Direction::Sent ? "-> " : "<- ") << std::left
          << std::setw(12) << event.text << explanation << "\n"
          << std::flush;
  }
  std::chrono::microseconds Elapsed() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_Start);
  }

 private:
  std::mutex m_Mutex;
  std::ostream& m_Out;
  Clock::time_point m_Start;
  FrameExplainer m_Explainer;
  std::optional<std::chrono::microseconds> m_RunStart;
};

// A Focuser on its own event loop, whose serial port opens the simulator's
// device and reports every frame to the printer.
class DriverRig {
 public:
  DriverRig(const std::filesystem::path& profile, const std::string& device, TourPrinter& printer)
      : m_Stack(PosixOptions{profile, device}),
        m_Tracing(m_Stack.Services(), [&printer](const WireEvent& event) { printer.Wire(event); }) {
    m_Focuser.emplace(m_Tracing);
  }

  // Runs `work(focuser)` on the apartment and waits for its result or error.
  template <class Work>
  auto Run(Work work) {
    return m_Focuser->WaitUnbounded(std::move(work));
  }

  // Polls IsMoving until it reads False; `whileMoving` runs between polls.
  // An interrupt halts the focuser and ends the tour.
  void WaitWhileMoving(StopSignals& interrupt,
                       const std::function<void(Clock::duration)>& whileMoving = {}) {
    const auto start = Clock::now();
    while (Run([](Focuser& focuser) { return focuser.IsMoving(); })) {
      if (interrupt.Requested()) {
        Run([](Focuser& focuser) { focuser.Halt(); });
        throw Interrupted{*interrupt.Requested()};
      }
      if (Clock::now() - start > kMoveTimeout) {
        Run([](Focuser& focuser) { focuser.Halt(); });
        throw DriverError(errors::kUnexpected, errors::kComponentSource,
                          "The demo's move did not end within 15 seconds.");
      }
      if (whileMoving) whileMoving(Clock::now() - start);
      std::this_thread::sleep_for(kPoll);
    }
  }

  struct Interrupted {
    int signalNumber;
  };

 private:
  PosixStack m_Stack;
  TracingServices m_Tracing;
  std::optional<HostedFocuser> m_Focuser;
};

void StoreSettings(const std::filesystem::path& profile,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  TomlProfile store(profile);
  store.DeviceType(kDeviceType);
  for (const auto& [key, text] : values) settings::Write(store, key, text);
}

ControllerConfig AbsoluteController() {
  ControllerConfig config;
  config.mode = ControllerMode::kAbsolute;
  config.startPosition = 20000;
  config.maxTravel = 40000;
  config.slowSpeed = 400;
  config.mediumSpeed = 1600;
  config.fastSpeed = 6400;
  config.brakingDelay = 5;
  config.backlash = 12;
  return config;
}

void AbsoluteTour(const TemporaryDirectory& profile, TourPrinter& printer, StopSignals& interrupt) {
  PtyServer server(AbsoluteController(), {}, PtyLine(kBaud));
  printer.Heading("A simulated absolute controller on " + server.DevicePath() +
                  ": at 20000 of 40000 steps, 12 steps of lost motion in its gears.");
  StoreSettings(profile.Path(), {{settings::kBrakingDelay, "10"},
                                 {settings::kResolution, settings::kMediumResolution},
                                 {settings::kSetNewPositionEnable, settings::kTrue},
                                 {settings::kSetNewPosition, "25000"},
                                 {settings::kBacklashEnable, settings::kTrue},
                                 {settings::kBacklashSteps, "100"},
                                 {settings::kFinalDirection, settings::kIn},
                                 {settings::kMoveOutSpeed, settings::kFast},
                                 {settings::kMoveInSpeed, settings::kMedium},
                                 {settings::kNudgeEnable, settings::kTrue},
                                 {settings::kNudgeMaxTrys, "3"},
                                 {settings::kNudgeRange, "2"}});
  DriverRig rig(profile.Path(), server.DevicePath(), printer);

  printer.Heading(
      "1. Link: ask the mode and position, bring braking delay (10 ms) and resolution (X2) "
      "into line, load the new position 25000.");
  const int32_t linked = rig.Run([](Focuser& focuser) {
    focuser.Link(true);
    return focuser.position();
  });
  printer.Note("Linked. Absolute: yes. Position: " + std::to_string(linked) + ".");

  printer.Heading(
      "2. Move(26000): outward, against the final direction In, so it overshoots by the 100 "
      "backlash steps, pauses 1 s and comes back in; nudging then makes up the gears' lost "
      "motion.");
  rig.Run([](Focuser& focuser) { focuser.Move(26000); });
  rig.WaitWhileMoving(interrupt);
  const int32_t arrived = rig.Run([](Focuser& focuser) { return focuser.position(); });
  printer.Note("Arrived at " + std::to_string(arrived) + ".");

  printer.Heading("3. Move(10000) at medium speed, and Halt after 1.5 s.");
  rig.Run([](Focuser& focuser) { focuser.Move(10000); });
  bool halted = false;
  rig.WaitWhileMoving(interrupt, [&](Clock::duration elapsed) {
    if (!halted && elapsed >= std::chrono::milliseconds(1500)) {
      rig.Run([](Focuser& focuser) { focuser.Halt(); });
      halted = true;
    }
  });
  const int32_t stopped = rig.Run([](Focuser& focuser) {
    const int32_t position = focuser.position();
    focuser.Link(false);
    return position;
  });
  printer.Note("Halted at " + std::to_string(stopped) + ", on the way to 10000. Unlinked.");
}

void TimedTour(const TemporaryDirectory& profile, TourPrinter& printer, StopSignals& interrupt) {
  ControllerConfig config = AbsoluteController();
  config.mode = ControllerMode::kTimed;
  PtyServer server(config, {}, PtyLine(kBaud));
  printer.Heading("A second simulated controller, without absolute positioning, on " +
                  server.DevicePath() + ".");
  DriverRig rig(profile.Path(), server.DevicePath(), printer);

  printer.Heading(
      "4. Link, then Move(500) as a timed run: one millisecond per step, 100 more against the "
      "final direction, a 1 s pause and 100 back.");
  rig.Run([](Focuser& focuser) { focuser.Link(true); });
  rig.Run([](Focuser& focuser) { focuser.Move(500); });
  rig.WaitWhileMoving(interrupt);
  rig.Run([](Focuser& focuser) { focuser.Link(false); });
  printer.Note("Done. Unlinked.");
}

}  // namespace

int RunDemo(CommandContext& context) {
  TemporaryDirectory profile("kavrel-demo");
  TourPrinter printer(context.console.out);
  context.console.out << "Kavrel demo: the driver on simulated controllers, through the real "
                         "serial code, at 9600 baud.\nSettings live in a temporary profile, "
                      << profile.Path().string()
                      << ".\nEach line: time, -> frame sent or <- reply "
                         "received, and what it means.\n";
  ArmedStopSignals armed(context.stopSignals);
  try {
    AbsoluteTour(profile, printer, context.stopSignals);
    TimedTour(profile, printer, context.stopSignals);
  } catch (const DriverRig::Interrupted& interrupted) {
    context.console.err << "interrupted: the focuser was halted\n";
    return InterruptedExitCode(interrupted.signalNumber);
  }
  char total[32];
  std::snprintf(total, sizeof total, "%.1f s",
                static_cast<double>(printer.Elapsed().count()) / 1e6);
  context.console.out << "\nTour finished in " << total << ".\n";
  return 0;
}

}  // namespace kavrel::cli
