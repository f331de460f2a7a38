// kavrel move N: links, moves, and waits for the motion to end, polling
// IsMoving on the apartment. An interrupt (Ctrl-C, SIGTERM) halts the focuser
// before the program ends, so the motor is never left running; so does the
// first error escaping a timer tick, which is then reported.
#include <chrono>
#include <nlohmann/json.hpp>

#include "cli/commands/driver_commands.h"
#include "cli/commands/focuser_session.h"
#include "cli/commands/progress_display.h"
#include "cli/commands/timed_move_length.h"

namespace kavrel::cli {
namespace {

constexpr std::chrono::milliseconds kPollInterval{50};

std::unique_ptr<ProgressDisplay> MakeProgress(const CommandContext& context) {
  if (context.options.json) return MakeSilentProgress();
  if (context.console.outIsTerminal) return MakeTerminalProgress(context.console.out);
  return MakePlainProgress(context.console.out);
}

// After a failed tick, which has halted the focuser already (FocuserSession):
// the first error of the unlink is not worth more than that failure.
void UnlinkQuietly(FocuserSession& session) {
  try {
    session.Run([](Focuser& focuser) { focuser.Link(false); });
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

int MoveAndWait(CommandContext& context, int32_t newPosition) {
  auto platform = context.host.OpenPlatform(context.options);
  std::optional<std::chrono::milliseconds> expected;
  FocuserSession session(*platform, context.options, context.console.err,
                         StoppingRules{.interrupt = &context.interrupt});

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
    if (std::optional<int> signal = context.interrupt.Requested()) {
      progress->Finish();
      // A poll that the interrupt cut short has halted the focuser already.
      if (!session.TakeTickError()) session.Run([](Focuser& focuser) { focuser.Halt(); });
      context.console.err << kInterruptedMessage;
      return InterruptedExitCode(*signal);
    }
    if (std::optional<DriverError> error = session.TakeTickError()) {
      progress->Finish();
      UnlinkQuietly(session);
      throw *error;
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

}  // namespace

int RunMove(CommandContext& context, int32_t newPosition) {
  return RunInterruptible(context,
                          [&context, newPosition] { return MoveAndWait(context, newPosition); });
}

}  // namespace kavrel::cli
