// kavrel move N: links, moves, and waits for the motion to end, polling
// IsMoving on the apartment. An interrupt (Ctrl-C, SIGTERM) during the wait
// halts the focuser before the program ends, so the motor is never left
// running; so does an error escaping a timer tick, which is then reported.
#include <chrono>
#include <nlohmann/json.hpp>

#include "cli/driver_commands.h"
#include "cli/focuser_session.h"
#include "cli/progress_display.h"
#include "cli/timed_move_length.h"

namespace kavrel::cli {
namespace {

constexpr std::chrono::milliseconds kPollInterval{50};

std::unique_ptr<ProgressDisplay> MakeProgress(const CommandContext& context) {
  if (context.options.json) return MakeSilentProgress();
  if (context.console.outIsTerminal) return MakeTerminalProgress(context.console.out);
  return MakePlainProgress(context.console.out);
}

// Halts and unlinks; the first error of a halt after another failure is not
// worth more than the failure itself.
void HaltQuietly(FocuserSession& session) {
  try {
    session.Run([](Focuser& focuser) {
      focuser.Halt();
      focuser.Link(false);
    });
  } catch (const std::exception&) {
  }
}

void PrintResult(const CommandContext& context, bool absolute, int32_t newPosition,
                 std::optional<int32_t> position) {
  if (context.options.json) {
    nlohmann::ordered_json document;
    document["Absolute"] = absolute;
    if (absolute) {
      document["Position"] = position ? nlohmann::ordered_json(*position) : nullptr;
    } else {
      document["Steps"] = newPosition;
    }
    context.console.out << document.dump(2) << "\n";
  } else if (absolute) {
    context.console.out << "Position " << (position ? std::to_string(*position) : "unknown")
                        << "\n";
  } else {
    context.console.out << "Moved " << newPosition << " steps (timed)\n";
  }
}

}  // namespace

int RunMove(CommandContext& context, int32_t newPosition) {
  auto platform = context.host.OpenPlatform(context.options);
  std::optional<std::chrono::milliseconds> expected;
  FocuserSession session(*platform, context.options, context.console.err);

  ArmedInterrupt armed(context.interrupt);
  const bool absolute = session.Run([newPosition](Focuser& focuser) {
    focuser.Link(true);
    focuser.Move(newPosition);
    return focuser.Absolute();
  });
  if (!absolute) {
    auto profile = platform->Services().CreateProfile();
    expected = TimedMoveLength(newPosition, *profile);
  }

  auto progress = MakeProgress(context);
  progress->Start(absolute ? "Moving to " + std::to_string(newPosition)
                           : "Moving " + std::to_string(newPosition) + " steps");
  Apartment& apartment = platform->Services().GetApartment();
  const auto start = apartment.Now();
  while (true) {
    if (std::optional<DriverError> error = session.TakeTickError()) {
      progress->Finish();
      HaltQuietly(session);
      throw *error;
    }
    if (std::optional<int> signal = context.interrupt.Requested()) {
      progress->Finish();
      session.Run([](Focuser& focuser) { focuser.Halt(); });
      context.console.err << "interrupted: the focuser was halted\n";
      return InterruptedExitCode(*signal);
    }
    if (!session.Run([](Focuser& focuser) { return focuser.IsMoving(); })) break;
    platform->Pause(kPollInterval);
    progress->Update(std::chrono::duration_cast<std::chrono::milliseconds>(apartment.Now() - start),
                     expected);
  }
  progress->Finish();

  const std::optional<int32_t> position = session.Run([absolute](Focuser& focuser) {
    std::optional<int32_t> read;
    if (absolute) read = focuser.position();
    focuser.Link(false);
    return read;
  });
  PrintResult(context, absolute, newPosition, position);
  return 0;
}

}  // namespace kavrel::cli
