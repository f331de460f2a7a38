#include "observing_services.h"

namespace kavrel::e2e {

namespace {

class ObservedProfile : public HelperProfile {
 public:
  ObservedProfile(std::unique_ptr<HelperProfile> inner,
                  const ObservingServices::WriteObserver& observer)
      : m_Inner(std::move(inner)), m_Observer(observer) {}

  void DeviceType(const std::string& deviceType) override { m_Inner->DeviceType(deviceType); }
  void Register(const std::string& driverId, const std::string& description) override {
    m_Inner->Register(driverId, description);
  }
  std::string GetValue(const std::string& driverId, const std::string& name,
                       const std::string& subKey) override {
    return m_Inner->GetValue(driverId, name, subKey);
  }
  void WriteValue(const std::string& driverId, const std::string& name, const std::string& value,
                  const std::string& subKey) override {
    m_Inner->WriteValue(driverId, name, value, subKey);
    if (m_Observer) m_Observer(name, value);
  }

 private:
  std::unique_ptr<HelperProfile> m_Inner;
  const ObservingServices::WriteObserver& m_Observer;
};

}  // namespace

std::unique_ptr<HelperProfile> ObservingServices::CreateProfile() {
  return std::make_unique<ObservedProfile>(Inner().CreateProfile(), m_Observer);
}

}  // namespace kavrel::e2e
