// Creation, destruction and the members that need no controller.
#include "driver/focuser.h"

#include <atomic>
#include <utility>

#include "driver/errors.h"

namespace kavrel {

namespace {

// The single-instance flag shared by all Focuser objects of the process.
std::atomic<bool> g_InUse{false};

}  // namespace

Focuser::InstanceGuard::InstanceGuard() {
  // Test and set in one step, so two creations on two threads cannot both pass.
  if (g_InUse.exchange(true)) throw errors::InUse();
  m_Held = true;
}

Focuser::InstanceGuard::~InstanceGuard() { Release(); }

void Focuser::InstanceGuard::Release() {
  if (m_Held) g_InUse.store(false);
  m_Held = false;
}

// A creation that fails after the guard was taken releases it again through
// the guard's destructor: no object that never reached the client holds it.
Focuser::Focuser(PlatformServices& services, FocuserOptions options)
    : m_Services(services), m_Options(std::move(options)) {
  Apartment& apartment = services.GetApartment();
  m_Serial = services.CreateSerial();
  m_AbsTimer = apartment.CreateTimer([this] { m_AbsTimer_Tick(); });
  m_PulseTimer = apartment.CreateTimer([this] { m_PulseTimer_Tick(); });
  m_BacklashIntermediateDelay =
      apartment.CreateTimer([this] { m_BacklashIntermediateDelay_Tick(); });
  m_NudgeTimer = apartment.CreateTimer([this] { m_NudgeTimer_Tick(); });
  m_Profile = services.CreateProfile();
  m_Profile->DeviceType(kDeviceType);
  m_Profile->Register(kDriverId, kDriverDescription);
}

Focuser::~Focuser() {
  try {
    Link(false);
  } catch (...) {
    // Destruction goes on whatever unlinking reports.
  }
  m_Guard.Release();
}

bool Focuser::Absolute() const { return m_Absolute; }
bool Focuser::Link() const { return IsConnected(); }
bool Focuser::IsConnected() const { return m_Linked; }
int32_t Focuser::MaxIncrement() const { return m_Settings.maxIncrement; }
int32_t Focuser::MaxStep() const { return m_Settings.maxStep; }
bool Focuser::TempComp() const { return false; }
bool Focuser::TempCompAvailable() const { return false; }

float Focuser::StepSize() const { throw errors::NotImplemented(errors::kStepSizeMember); }
void Focuser::TempComp(bool /*newVal*/) { throw errors::NotImplemented(errors::kTempCompMember); }
float Focuser::Temperature() const { throw errors::NotImplemented(errors::kTemperatureMember); }

}  // namespace kavrel
