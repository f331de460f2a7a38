// kavrel move N: links, moves, and waits for the motion to end, polling
// IsMoving (and an absolute move's live position) on the apartment. An interrupt (Ctrl-C, SIGTERM)
// halts the focuser before the program ends, so the motor is never left running; so does the first
// error escaping a timer tick, which is then reported.
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "cli/commands/driver_commands.h"
#include "cli/commands/focuser_session.h"
#include "cli/commands/progress_display.h"
#include "cli/commands/time_left_estimate.h"
#include "cli/commands/timed_move_length.h"
#include "cli/error_advice.h"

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

// Where an interrupted move left the focuser: the controller's position
// once FQ has gone out, or nothing where it could not be read.
std::string InterruptedMessage(std::optional<int32_t> haltedAt, bool absolute) {
  if (haltedAt) return "interrupted: the focuser was halted at " + std::to_string(*haltedAt) + "\n";
  if (!absolute)
    return "interrupted: the focuser was halted (a timed controller reports no position)\n";
  return "interrupted: the focuser was halted; its position could not be read\n";
}

// What a person needs after a poll failed mid-move: where the focuser was
// last seen, and, when the controller went away, that nothing stopped the
// motor and how to stop it once it is back.
std::vector<std::string> FailedMoveLines(const DriverError& error, const GlobalOptions& options,
                                         std::optional<int32_t> lastSeen, int32_t target,
                                         bool absolute) {
  std::vector<std::string> lines;
  std::string seen = absolute
                         ? "note: the last position seen was " +
                               (lastSeen ? std::to_string(*lastSeen) : std::string("unknown")) +
                               ", on the way to " + std::to_string(target)
                         : "note: a timed move of " + std::to_string(target) + " steps was running";
  if (!IsDisconnected(error)) {
    lines.push_back(seen + ".");
    return lines;
  }
  lines.push_back(seen +
                  "; the motor may still be running, as no stop could reach the controller.");
  lines.push_back("hint: reconnect the controller, then stop it with: kavrel " +
                  (options.devicePath ? "--device " + *options.devicePath + " " : std::string()) +
                  "halt");
  return lines;
}

int MoveAndWait(CommandContext& context, int32_t newPosition, const StoppingRules& guard) {
  auto platform = context.host.OpenPlatform(context.options);
  std::optional<std::chrono::milliseconds> expected;
  // The progress line shows where the focuser is, not where it was.
  FocuserOptions live;
  live.readPositionWhileMoving = true;
  // kavrel halt in another shell reaches this process while it holds the port.
  HaltChannelHolder remoteHalts([&platform](HaltChannel::Handler handler) {
    return platform->OpenHaltChannel(std::move(handler));
  });
  FocuserSession session(*platform, context.options, context.console.err, guard, std::move(live),
                         &remoteHalts);

  struct Started {
    bool absolute = false;
    int32_t from = 0;  // an absolute move's start
  };
  const Started started = session.Run([newPosition](Focuser& focuser) {
    focuser.Link(true);
    focuser.Move(newPosition);
    Started move{focuser.Absolute()};
    // While it moves, the position it started from, without a transaction.
    if (move.absolute && focuser.IsMoving()) move.from = focuser.position();
    return move;
  });
  const bool absolute = started.absolute;
  for (const std::string& notice : remoteHalts.TakeNotices()) {
    context.console.err << notice << "\n";
  }
  if (!absolute) {
    auto profile = platform->Services().CreateProfile();
    expected = TimedMoveLength(newPosition, *profile);
  }

  auto progress = MakeProgress(context);
  progress->Start(absolute ? "Moving to " + std::to_string(newPosition)
                           : "Moving " + std::to_string(newPosition) + " steps");
  Apartment& apartment = platform->Services().GetApartment();
  const auto start = apartment.Now();
  TimeLeftEstimate estimate(newPosition);
  std::optional<int32_t> lastSeen;
  if (absolute) lastSeen = started.from;
  while (true) {
    if (std::optional<int> signal = context.stopSignals.Requested()) {
      progress->Finish();
      // A poll that the interrupt cut short has halted the focuser already.
      if (!session.TakeTickError()) session.Run([](Focuser& focuser) { focuser.Halt(); });
      std::optional<int32_t> haltedAt;
      if (absolute) {
        // The interrupt cuts every wait for the controller short; armed
        // afresh, it lets the position be read (and a second one cuts that).
        context.stopSignals.Disarm();
        context.stopSignals.Arm();
        try {
          haltedAt = session.Run([](Focuser& focuser) { return focuser.position(); });
        } catch (const DriverError&) {
          // Halted all the same; the message says the position is unknown.
        }
      }
      context.console.err << InterruptedMessage(haltedAt, absolute);
      return InterruptedExitCode(*signal);
    }
    const auto failedPoll = [&](const DriverError& error) {
      progress->Finish();
      UnlinkQuietly(session);
      return AdvisedError(error,
                          FailedMoveLines(error, context.options, lastSeen, newPosition, absolute));
    };
    if (std::optional<DriverError> error = session.TakeTickError()) throw failedPoll(*error);
    // During motion position() answers from the last poll: no traffic of its own.
    std::optional<int32_t> live;
    try {
      live = session.Run([absolute](Focuser& focuser) {
        std::optional<int32_t> position;
        if (focuser.IsMoving()) position = absolute ? focuser.position() : 0;
        return position;
      });
    } catch (const DriverError&) {
      // A poll that failed just before (an unplugged controller) closed the
      // port and said why; this call's "not open" is only its echo.
      if (std::optional<DriverError> error = session.TakeTickError()) throw failedPoll(*error);
      throw;
    }
    if (!live) break;
    if (absolute) lastSeen = *live;
    platform->Pause(kPollInterval);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(apartment.Now() - start);
    if (absolute) {
      estimate.Observe(elapsed, *live);
      progress->Update(elapsed,
                       LivePosition{started.from, *live, newPosition, estimate.Left(elapsed)});
    } else {
      progress->Update(elapsed, expected);
    }
  }
  progress->Finish();

  const std::optional<int32_t> position = session.Run([absolute](Focuser& focuser) {
    std::optional<int32_t> read;
    if (absolute) read = focuser.position();
    focuser.Link(false);
    return read;
  });
  PrintResult(context, absolute, newPosition, position);
  if (const std::optional<int64_t> requester = remoteHalts.HaltRequestedBy()) {
    // Stopped short of its target, as after Ctrl-C: scripts must not go on.
    context.console.err << "halted: kavrel halt (process " << *requester
                        << ") stopped the focuser before the move ended\n";
    return 1;
  }
  return 0;
}

}  // namespace

int RunMove(CommandContext& context, int32_t newPosition) {
  return RunInterruptible(context, StoppingRules{},
                          [&context, newPosition](const StoppingRules& guard) {
                            return MoveAndWait(context, newPosition, guard);
                          });
}

}  // namespace kavrel::cli
