#include "platform/testing/virtual_apartment_caller.h"

#include <algorithm>

namespace kavrel::testing {

VirtualApartmentCaller::VirtualApartmentCaller(VirtualApartment& apartment)
    : m_Apartment(apartment), m_Clock(apartment) {}

std::shared_ptr<void> VirtualApartmentCaller::ExpireAt(std::chrono::microseconds deadline,
                                                       std::function<void()> expire) {
  const uint64_t number = m_Deadlines->next++;
  m_Deadlines->expiries[number] = std::move(expire);
  std::weak_ptr<Deadlines> weak = m_Deadlines;
  struct Handle {
    std::weak_ptr<Deadlines> deadlines;
    uint64_t number = 0;
    std::unique_ptr<HelperTimer> timer;
    ~Handle() {
      if (std::shared_ptr<Deadlines> alive = deadlines.lock()) alive->expiries.erase(number);
    }
  };
  auto handle = std::make_shared<Handle>();
  handle->deadlines = weak;
  handle->number = number;
  handle->timer = m_Apartment.CreateTimer([weak, number] {
    std::shared_ptr<Deadlines> alive = weak.lock();
    if (!alive) return;
    auto found = alive->expiries.find(number);
    if (found == alive->expiries.end()) return;
    std::function<void()> expire = std::move(found->second);
    alive->expiries.erase(found);
    expire();
  });
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - m_Apartment.Now()).count();
  handle->timer->Interval(static_cast<int32_t>(std::max<int64_t>(wait, 1)));
  handle->timer->Enabled(true);
  return handle;
}

}  // namespace kavrel::testing
