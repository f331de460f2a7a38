// Lines handed on to a console that blocks: the caller goes on at once, the
// lines come out in order once the console takes them again, and a console
// that never does costs at most the bound of lines, not the caller's time.
#include "cli/commands/handed_on_notices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kavrel::cli {
namespace {

using ::testing::ElementsAre;

// A console that takes nothing until opened.
struct BlockedConsole {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool entered = false;  // a write has started
  std::vector<std::string> lines;

  void Write(const std::string& line) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    lines.push_back(line);
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  void AwaitEntered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
};

TEST(HandedOnNotices, TheCallerNeverWaitsAndTheLinesComeOutInOrderOnceTheConsoleTakesThem) {
  BlockedConsole console;
  {
    HandedOnNotices notices([&console](const std::string& line) { console.Write(line); });
    notices.Write("first");
    console.AwaitEntered();  // the writer waits on the console now
    for (int line = 2; line <= 100; ++line) notices.Write("line " + std::to_string(line));
    console.Open();
  }  // waits for what was handed on
  ASSERT_EQ(console.lines.size(), 65u) << "the first, then the 64 that may wait";
  EXPECT_EQ(console.lines.front(), "first");
  EXPECT_EQ(console.lines[1], "line 2");
  EXPECT_EQ(console.lines.back(), "line 65");
}

TEST(HandedOnNotices, LinesHandedOnOneAtATimeAllComeOutInOrder) {
  std::mutex mutex;
  std::condition_variable written;
  std::vector<std::string> lines;
  {
    HandedOnNotices notices([&](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
      written.notify_all();
    });
    for (const char* line : {"one", "two", "three"}) {
      notices.Write(line);
      std::unique_lock lock(mutex);
      written.wait(lock, [&] { return !lines.empty() && lines.back() == line; });
    }
  }
  EXPECT_THAT(lines, ElementsAre("one", "two", "three"));
}

}  // namespace
}  // namespace kavrel::cli
