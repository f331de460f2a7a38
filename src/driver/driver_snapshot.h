// The state a Focuser holds, as it stood after its last member call or
// timer tick, for readers on other threads: they take it without waiting
// for the apartment, so a member that only reads this state (IsMoving,
// Absolute, MaxStep, the position while a move runs...) is never answered
// behind a serial transaction. The apartment publishes; anyone reads.
#pragma once

#include <cstdint>
#include <mutex>

namespace kavrel {

struct DriverSnapshot {
  bool linked = false;
  bool moving = false;
  bool absolute = false;
  int32_t maxStep = 0;
  int32_t maxIncrement = 0;
  bool tempComp = false;
  bool tempCompAvailable = false;
  // What Position answers while a move runs (the driver then holds it
  // without asking the controller); otherwise the last position read.
  int32_t position = 0;
  // Counts publications, so a reader can tell that something changed.
  uint64_t version = 0;
};

class SnapshotBoard {
 public:
  DriverSnapshot Read() const {
    std::lock_guard lock(m_Mutex);
    return m_Current;
  }
  void Publish(DriverSnapshot snapshot) {
    std::lock_guard lock(m_Mutex);
    snapshot.version = m_Current.version + 1;
    m_Current = snapshot;
  }

 private:
  mutable std::mutex m_Mutex;
  DriverSnapshot m_Current;
};

}  // namespace kavrel
