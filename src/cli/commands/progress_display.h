// What `kavrel move` shows while it waits: on a terminal a bar redrawn in
// place (filling when the length of the move is known, a sweeping marker
// when it is not); elsewhere one plain line when the move starts and nothing
// until it ends, so logs and pipes stay readable.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace kavrel::cli {

class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  virtual void Start(const std::string& what) = 0;
  // `expected` is the whole length of the motion when it is known.
  virtual void Update(std::chrono::milliseconds elapsed,
                      std::optional<std::chrono::milliseconds> expected) = 0;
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

}  // namespace kavrel::cli
