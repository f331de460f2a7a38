#include "driver/hosted_focuser.h"

#include <condition_variable>
#include <mutex>

#include "errors/driver_error.h"

namespace kavrel {

namespace {

// Set when the work that held it is gone: run, or dropped by a stopping loop.
class Released {
 public:
  void Set() {
    {
      std::lock_guard lock(m_Mutex);
      m_Set = true;
    }
    m_Changed.notify_all();
  }
  void Wait() {
    std::unique_lock lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_Set; });
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  bool m_Set = false;
};

// Lives in the destroying work and signals from its destructor, so a dropped
// work's release is seen as well as a run one's.
struct ReleaseOnDestruction {
  explicit ReleaseOnDestruction(std::shared_ptr<Released> released)
      : released(std::move(released)) {}
  ~ReleaseOnDestruction() { released->Set(); }
  ReleaseOnDestruction(const ReleaseOnDestruction&) = delete;
  ReleaseOnDestruction& operator=(const ReleaseOnDestruction&) = delete;
  std::shared_ptr<Released> released;
};

}  // namespace

HostedFocuser::HostedFocuser(PlatformServices& services, FocuserOptions options, WaitClock& clock)
    : m_Apartment(services.GetApartment()), m_Queue(m_Apartment), m_Calls(m_Queue, clock) {
  m_Focuser = m_Calls.WaitUnbounded([&services, options = std::move(options)]() mutable {
    return std::make_unique<Focuser>(services, std::move(options));
  });
}

HostedFocuser::~HostedFocuser() {
  m_Queue.Stop();
  if (m_Apartment.IsApartmentThread()) {
    m_Focuser.reset();
    return;
  }
  auto released = std::make_shared<Released>();
  bool posted = true;
  try {
    auto guard = std::make_shared<ReleaseOnDestruction>(released);
    m_Apartment.Post([this, guard] { m_Focuser.reset(); });
  } catch (...) {
    // The apartment has stopped and refuses work.
    posted = false;
  }
  // Run, or dropped unrun by a loop that stopped before reaching it.
  if (posted) released->Wait();
  if (m_Focuser) {
    // The loop may still run the work in hand, which may use the Focuser:
    // it goes here only once the loop has ended.
    m_Apartment.Join();
    m_Focuser.reset();
  }
}

void HostedFocuser::HaltMotorLeftRunning(std::function<void(const std::string&)> notice) {
  // The Focuser is destroyed on the apartment only after the queue stops,
  // and stopped calls skip what is still queued.
  m_Calls.Post([&driver = *m_Focuser, notice = std::move(notice)] {
    try {
      driver.HaltMotorLeftRunning();
    } catch (...) {
      if (!notice) return;
      const DriverError error = ToDriverError(std::current_exception());
      notice("warning: the controller could not be checked for a motor left running: " +
             error.Description() + (error.Cause().empty() ? "" : " (" + error.Cause() + ")") +
             "; going on, the first connect opens it again");
    }
  });
}

}  // namespace kavrel
