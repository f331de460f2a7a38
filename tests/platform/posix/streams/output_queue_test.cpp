// What a lagging client is sent: an interim update gives way to a newer
// one of the same key while it waits, never one that is going out, and
// nothing else is ever dropped or reordered.
#include "platform/posix/streams/output_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel {
namespace {

struct Pushed {
  std::string bytes;
  std::string key;
  bool replaceable;
};

std::vector<std::string> Drain(OutputQueue& queue) {
  std::vector<std::string> out;
  while (!queue.Empty()) {
    out.push_back(queue.Front());
    queue.PopFront();
  }
  return out;
}

TEST(OutputQueue, InterimUpdatesGiveWayToNewerOnesOfTheirKeyOnly) {
  const struct {
    const char* name;
    std::vector<Pushed> pushed;
    bool frontGoingOut;
    std::vector<std::string> sent;
  } cases[] = {
      {"busy, busy, ok of one property",
       {{"b1", "P", true}, {"b2", "P", true}, {"ok", "P", false}},
       false,
       {"ok"}},
      {"final values stay", {{"ok1", "P", false}, {"ok2", "P", false}}, false, {"ok1", "ok2"}},
      {"other keys stay, in order",
       {{"p1", "P", true}, {"q1", "Q", true}, {"def", "", false}, {"p2", "P", true}},
       false,
       {"q1", "def", "p2"}},
      {"the front going out stays",
       {{"b1", "P", true}, {"b2", "P", true}, {"b3", "P", true}},
       true,
       {"b1", "b3"}},
      {"no key never replaces", {{"m1", "", true}, {"m2", "", true}}, false, {"m1", "m2"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    OutputQueue queue;
    std::size_t bytes = 0;
    for (std::size_t index = 0; index < row.pushed.size(); ++index) {
      const Pushed& entry = row.pushed[index];
      queue.Push(entry.bytes, entry.key, entry.replaceable);
      if (index == 0 && row.frontGoingOut) queue.FrontStarted();
    }
    for (const std::string& text : row.sent) bytes += text.size();
    EXPECT_EQ(queue.Bytes(), bytes);
    EXPECT_EQ(Drain(queue), row.sent);
    EXPECT_EQ(queue.Bytes(), 0u);
  }
}

TEST(OutputQueue, ClearingWhatWaitsKeepsTheEntryGoingOut) {
  OutputQueue queue;
  queue.Push("going", "P", true);
  queue.FrontStarted();
  queue.Push("waiting", "Q", false);
  queue.ClearWaiting();
  queue.Push("farewell");
  // The kept front is no longer replaceable: a new set of P queues behind.
  queue.Push("newer", "P", true);
  EXPECT_EQ(Drain(queue), (std::vector<std::string>{"going", "farewell", "newer"}));
}

}  // namespace
}  // namespace kavrel
