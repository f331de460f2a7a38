#include "e2e_services.h"

namespace kavrel::e2e {

namespace {

class ObservedProfile : public testing::MemoryProfile {
 public:
  ObservedProfile(std::shared_ptr<testing::MemoryProfileStore> store,
                  const E2eServices::WriteObserver& observer)
      : MemoryProfile(std::move(store)), m_Observer(observer) {}

  void WriteValue(const std::string& driverId, const std::string& name, const std::string& value,
                  const std::string& subKey) override {
    MemoryProfile::WriteValue(driverId, name, value, subKey);
    if (m_Observer) m_Observer(name, value);
  }

 private:
  const E2eServices::WriteObserver& m_Observer;
};

}  // namespace

std::unique_ptr<HelperProfile> E2eServices::CreateProfile() {
  return std::make_unique<ObservedProfile>(m_Store, m_Observer);
}

}  // namespace kavrel::e2e
