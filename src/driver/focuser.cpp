// Creation, destruction and the members that need no controller.
#include "driver/focuser.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "errors/errors.h"

namespace kavrel {

namespace {

// The instances held in the process, by FocuserOptions::instance: the COM
// server and every single-focuser host use the one unnamed instance.
std::mutex g_InUseMutex;
std::set<std::string> g_InUse;

}  // namespace

Focuser::InstanceGuard::InstanceGuard(std::string instance) : m_Instance(std::move(instance)) {
  // Test and set in one step, so two creations on two threads cannot both pass.
  std::lock_guard lock(g_InUseMutex);
  if (!g_InUse.insert(m_Instance).second) throw errors::InUse();
  m_Held = true;
}

Focuser::InstanceGuard::~InstanceGuard() { Release(); }

void Focuser::InstanceGuard::Release() {
  if (m_Held) {
    std::lock_guard lock(g_InUseMutex);
    g_InUse.erase(m_Instance);
  }
  m_Held = false;
}

// A creation that fails after the guard was taken releases it again through
// the guard's destructor: no object that never reached the client holds it.
Focuser::Focuser(PlatformServices& services, FocuserOptions options)
    : m_Guard(options.instance), m_Services(services), m_Options(std::move(options)) {
  Apartment& apartment = services.GetApartment();
  m_Serial = services.CreateSerial();
  // Every tick may end or change a motion, so each publishes the state.
  auto publishing = [this](void (Focuser::*tick)()) {
    return [this, tick] {
      const PublishOnReturn publish(*this);
      (this->*tick)();
    };
  };
  m_AbsTimer = apartment.CreateTimer(publishing(&Focuser::m_AbsTimer_Tick));
  m_PulseTimer = apartment.CreateTimer(publishing(&Focuser::m_PulseTimer_Tick));
  m_BacklashIntermediateDelay =
      apartment.CreateTimer(publishing(&Focuser::m_BacklashIntermediateDelay_Tick));
  m_NudgeTimer = apartment.CreateTimer(publishing(&Focuser::m_NudgeTimer_Tick));
  m_Profile = services.CreateProfile();
  m_Profile->DeviceType(kDeviceType);
  m_Profile->Register(kDriverId, kDriverDescription);
  Publish();
}

void Focuser::Publish() {
  DriverSnapshot snapshot;
  snapshot.linked = m_Linked;
  snapshot.moving = IsMoving();
  snapshot.absolute = m_Absolute;
  snapshot.maxStep = m_Settings.maxStep;
  snapshot.maxIncrement = m_Settings.maxIncrement;
  snapshot.tempComp = TempComp();
  snapshot.tempCompAvailable = TempCompAvailable();
  snapshot.position = m_Position;
  m_Published.Publish(snapshot);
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
