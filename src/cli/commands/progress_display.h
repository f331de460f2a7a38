// What `kavrel move` shows while it waits: on a terminal a line redrawn in
// place, for a timed move a bar that fills over the move's known length (a
// sweeping marker when it is not known), for an absolute move the live
// position, the share of the way covered and the time left at the speed seen
// so far; elsewhere one plain line when the move starts and nothing until it
// ends, so logs and pipes stay readable.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace kavrel::cli {

// Where an absolute move stands.
struct LivePosition {
  int32_t start = 0;
  int32_t position = 0;
  int32_t target = 0;
  // At the speed seen so far; none until it has been seen.
  std::optional<std::chrono::milliseconds> left;
};

class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  virtual void Start(const std::string& what) = 0;
  // A timed move; `expected` is the whole length of the motion when it is known.
  virtual void Update(std::chrono::milliseconds elapsed,
                      std::optional<std::chrono::milliseconds> expected) = 0;
  // An absolute move.
  virtual void Update(std::chrono::milliseconds elapsed, const LivePosition& live) = 0;
  // Removes what Update drew.
  virtual void Finish() = 0;
};

std::unique_ptr<ProgressDisplay> MakeTerminalProgress(std::ostream& out);
std::unique_ptr<ProgressDisplay> MakePlainProgress(std::ostream& out);
// For --json: standard output carries the document only.
std::unique_ptr<ProgressDisplay> MakeSilentProgress();

// The bar line for a terminal, without the leading carriage return.
std::string ProgressBarLine(const std::string& what, std::chrono::milliseconds elapsed,
                            std::optional<std::chrono::milliseconds> expected);
// The line of an absolute move, without the leading carriage return.
std::string PositionLine(const std::string& what, std::chrono::milliseconds elapsed,
                         const LivePosition& live);

}  // namespace kavrel::cli
