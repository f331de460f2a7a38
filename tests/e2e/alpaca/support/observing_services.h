// PlatformServices that pass everything to other services and tell an
// observer about every profile write, so a test can see exactly what a save
// stored, whatever store lies behind.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/forwarding_services.h"

namespace kavrel::e2e {

class ObservingServices : public ForwardingServices {
 public:
  // Called on the apartment thread with the value's name and text.
  using WriteObserver = std::function<void(const std::string&, const std::string&)>;

  ObservingServices(PlatformServices& inner, WriteObserver observer)
      : ForwardingServices(inner), m_Observer(std::move(observer)) {}

  std::unique_ptr<HelperProfile> CreateProfile() override;

 private:
  WriteObserver m_Observer;
};

}  // namespace kavrel::e2e
