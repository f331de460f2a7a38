#include "cli/commands/progress_display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kavrel::cli {
namespace {

constexpr int kBarWidth = 30;
constexpr int kSweepWidth = 6;

class TerminalProgress : public ProgressDisplay {
 public:
  explicit TerminalProgress(std::ostream& out) : m_Out(out) {}

  void Start(const std::string& what) override {
    m_What = what;
    Draw(ProgressBarLine(m_What, std::chrono::milliseconds(0), std::nullopt));
  }
  void Update(std::chrono::milliseconds elapsed,
              std::optional<std::chrono::milliseconds> expected) override {
    Draw(ProgressBarLine(m_What, elapsed, expected));
  }
  void Update(std::chrono::milliseconds elapsed, const LivePosition& live) override {
    Draw(PositionLine(m_What, elapsed, live));
  }
  void Finish() override {
    m_Out << "\r" << std::string(m_Drawn, ' ') << "\r" << std::flush;
    m_Drawn = 0;
  }

 private:
  void Draw(const std::string& line) {
    m_Out << "\r" << line;
    if (line.size() < m_Drawn) m_Out << std::string(m_Drawn - line.size(), ' ');
    m_Out << std::flush;
    m_Drawn = std::max(m_Drawn, line.size());
  }

  std::ostream& m_Out;
  std::string m_What;
  size_t m_Drawn = 0;
};

class PlainProgress : public ProgressDisplay {
 public:
  explicit PlainProgress(std::ostream& out) : m_Out(out) {}
  void Start(const std::string& what) override { m_Out << what << "\n" << std::flush; }
  void Update(std::chrono::milliseconds, std::optional<std::chrono::milliseconds>) override {}
  void Update(std::chrono::milliseconds, const LivePosition&) override {}
  void Finish() override {}

 private:
  std::ostream& m_Out;
};

class SilentProgress : public ProgressDisplay {
 public:
  void Start(const std::string&) override {}
  void Update(std::chrono::milliseconds, std::optional<std::chrono::milliseconds>) override {}
  void Update(std::chrono::milliseconds, const LivePosition&) override {}
  void Finish() override {}
};

}  // namespace

namespace {

std::string Seconds(std::chrono::milliseconds elapsed) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%6.1f s", static_cast<double>(elapsed.count()) / 1000.0);
  return seconds;
}

}  // namespace

std::string PositionLine(const std::string& what, std::chrono::milliseconds elapsed,
                         const LivePosition& live) {
  std::string bar(kBarWidth, ' ');
  const int64_t whole = std::llabs(static_cast<int64_t>(live.target) - live.start);
  const int64_t done = std::llabs(static_cast<int64_t>(live.position) - live.start);
  if (whole > 0) {
    // A backlash overshoot runs past the target: the bar stays full.
    const auto filled = static_cast<int>(std::min<int64_t>(kBarWidth, done * kBarWidth / whole));
    std::fill(bar.begin(), bar.begin() + filled, '=');
  }
  std::string left = "time left not known yet";
  if (live.left) {
    const int64_t seconds = (live.left->count() + 999) / 1000;
    left = "about " + std::to_string(seconds) + " s left";
  }
  return what + " [" + bar + "] at " + std::to_string(live.position) + ", " + left + " " +
         Seconds(elapsed);
}

std::string ProgressBarLine(const std::string& what, std::chrono::milliseconds elapsed,
                            std::optional<std::chrono::milliseconds> expected) {
  std::string bar(kBarWidth, ' ');
  if (expected && expected->count() > 0) {
    const auto filled = static_cast<int>(
        std::min<long long>(kBarWidth, elapsed.count() * kBarWidth / expected->count()));
    std::fill(bar.begin(), bar.begin() + filled, '=');
  } else {
    // Unknown length: a marker sweeps to and fro, one cell per 100 ms.
    const int span = kBarWidth - kSweepWidth;
    const int step = static_cast<int>((elapsed.count() / 100) % (2 * span));
    const int offset = step <= span ? step : 2 * span - step;
    std::fill(bar.begin() + offset, bar.begin() + offset + kSweepWidth, '=');
  }
  return what + " [" + bar + "] " + Seconds(elapsed);
}

std::unique_ptr<ProgressDisplay> MakeTerminalProgress(std::ostream& out) {
  return std::make_unique<TerminalProgress>(out);
}
std::unique_ptr<ProgressDisplay> MakePlainProgress(std::ostream& out) {
  return std::make_unique<PlainProgress>(out);
}
std::unique_ptr<ProgressDisplay> MakeSilentProgress() { return std::make_unique<SilentProgress>(); }

}  // namespace kavrel::cli
