// A Focuser that lives on its apartment: made there, every call run there,
// destroyed there (which unlinks it), as the driver requires. The thread that
// holds it hands each call over and waits for its result or error.
#pragma once

#include <memory>

#include "driver/focuser.h"
#include "platform/apartment.h"
#include "platform/platform_services.h"

namespace kavrel {

class HostedFocuser {
 public:
  // Makes the Focuser on the apartment of `services`, which must be running;
  // fails as the Focuser's creation does (425 while another one exists).
  explicit HostedFocuser(PlatformServices& services, FocuserOptions options = {});
  // Destroys the Focuser on its apartment; once the apartment has stopped,
  // no thread is left to race with, and it goes here.
  ~HostedFocuser();
  HostedFocuser(const HostedFocuser&) = delete;
  HostedFocuser& operator=(const HostedFocuser&) = delete;

  // Runs `work(focuser)` on the apartment and hands back its result or error.
  template <class Work>
  auto Run(Work&& work) {
    return Invoke(m_Apartment, [this, &work] { return work(*m_Focuser); });
  }

  // For a front end that makes its calls on the apartment itself.
  Focuser& Object() { return *m_Focuser; }

 private:
  Apartment& m_Apartment;
  std::unique_ptr<Focuser> m_Focuser;
};

}  // namespace kavrel
