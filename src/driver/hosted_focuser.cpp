#include "driver/hosted_focuser.h"

namespace kavrel {

HostedFocuser::HostedFocuser(PlatformServices& services, FocuserOptions options)
    : m_Apartment(services.GetApartment()) {
  Invoke(m_Apartment, [this, &services, &options] {
    m_Focuser = std::make_unique<Focuser>(services, std::move(options));
  });
}

HostedFocuser::~HostedFocuser() {
  try {
    Invoke(m_Apartment, [this] { m_Focuser.reset(); });
  } catch (...) {
    // The apartment has stopped: the Focuser is destroyed with this object.
  }
}

}  // namespace kavrel
