// What waits to be written to one client, oldest first. An entry marked
// replaceable (an interim update, such as a Busy value on the way) is dropped
// for a newer entry of the same key while it still waits, so a reader that
// lags gets the latest state rather than every step; every other entry stays,
// in order. The entry at the front may be going out already and is never
// replaced.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace kavrel {

class OutputQueue {
 public:
  // An empty key replaces nothing and is never replaced.
  void Push(std::string bytes, const std::string& key = {}, bool replaceable = false);
  bool Empty() const { return m_Entries.empty(); }
  const std::string& Front() const { return m_Entries.front().bytes; }
  // The front starts to go out: it stays until PopFront.
  void FrontStarted() { m_FrontStarted = true; }
  void PopFront();
  // Drops everything waiting and gives its memory back.
  void Clear();
  // Drops everything waiting except a front that is going out.
  void ClearWaiting();
  std::size_t Bytes() const { return m_Bytes; }
  std::size_t Replaced() const { return m_Replaced; }

 private:
  struct Entry {
    std::string bytes;
    std::string key;
    bool replaceable = false;
  };
  using Entries = std::list<Entry>;

  Entries m_Entries;
  // The waiting replaceable entry of each key (one at most).
  std::unordered_map<std::string, Entries::iterator> m_Replaceable;
  std::size_t m_Bytes = 0;
  std::size_t m_Replaced = 0;
  bool m_FrontStarted = false;
};

}  // namespace kavrel
