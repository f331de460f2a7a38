// Tells a waiting command that the user asked it to stop (Ctrl-C, SIGTERM).
// A command arms it only around the part that must end cleanly, such as the
// wait for a move, so that an interrupt elsewhere still ends the program at
// once. The POSIX source catches the signals into an atomic flag; tests set
// the request themselves.
#pragma once

#include <optional>

namespace kavrel::cli {

class InterruptSource {
 public:
  virtual ~InterruptSource() = default;
  virtual void Arm() = 0;
  virtual void Disarm() = 0;
  // The signal number of the first request since Arm, if any.
  virtual std::optional<int> Requested() const = 0;
};

// Arms an interrupt source for the life of a scope.
class ArmedInterrupt {
 public:
  explicit ArmedInterrupt(InterruptSource& source) : m_Source(source) { m_Source.Arm(); }
  ~ArmedInterrupt() { m_Source.Disarm(); }
  ArmedInterrupt(const ArmedInterrupt&) = delete;
  ArmedInterrupt& operator=(const ArmedInterrupt&) = delete;

 private:
  InterruptSource& m_Source;
};

// The exit status of a program ended by `signalNumber`, as shells report it.
inline int InterruptedExitCode(int signalNumber) { return 128 + signalNumber; }

}  // namespace kavrel::cli
