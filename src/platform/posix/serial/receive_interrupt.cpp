#include "platform/posix/serial/receive_interrupt.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "errors/errors.h"
#include "platform/posix/system_reason.h"

namespace kavrel {

ReceiveInterrupt::ReceiveInterrupt() : m_Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_Descriptor < 0) {
    throw DriverError(errors::kUnexpected, errors::kComponentSource,
                      "Cannot create the descriptor that ends a wait for a controller's reply: " +
                          SystemReason(errno) + ".");
  }
}

ReceiveInterrupt::~ReceiveInterrupt() { ::close(m_Descriptor); }

void ReceiveInterrupt::Raise() {
  // Never read: the count only grows, and the descriptor stays readable.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_Descriptor, &one, sizeof one);
}

}  // namespace kavrel
