// The POSIX platform as every host of ours builds it: an event loop apartment
// running on a thread of its own, and the POSIX services (serial device, TOML
// profile, port table) over it. The apartment stops, its work in hand done,
// before the services go, so nothing it runs can outlive them.
#pragma once

#include "platform/posix/event_loop/event_loop_apartment.h"
#include "platform/posix/posix_services.h"

namespace kavrel {

class PosixStack {
 public:
  explicit PosixStack(PosixOptions options = {}) : m_Services(m_Apartment, std::move(options)) {
    m_Apartment.Start();
  }
  ~PosixStack() {
    m_Apartment.Stop();
    m_Apartment.Join();
  }
  PosixStack(const PosixStack&) = delete;
  PosixStack& operator=(const PosixStack&) = delete;

  EventLoopApartment& Apartment() { return m_Apartment; }
  PosixServices& Services() { return m_Services; }

 private:
  // Declared first: the services and every Focuser on them use it.
  EventLoopApartment m_Apartment;
  PosixServices m_Services;
};

}  // namespace kavrel
