// A descriptor that serial receives watch (PosixOptions::interruptDescriptor)
// and that their owner raises when every wait for a reply must end: once
// raised it stays readable, so a receive started later ends at once too.
#pragma once

namespace kavrel {

class ReceiveInterrupt {
 public:
  // Throws DriverError when the system refuses the descriptor.
  ReceiveInterrupt();
  ~ReceiveInterrupt();
  ReceiveInterrupt(const ReceiveInterrupt&) = delete;
  ReceiveInterrupt& operator=(const ReceiveInterrupt&) = delete;

  int Descriptor() const { return m_Descriptor; }
  // Any thread; raising it again changes nothing.
  void Raise();

 private:
  int m_Descriptor = -1;
};

}  // namespace kavrel
