#include "cli/commands/halt_channel_holder.h"

#include "platform/apartment_calls.h"
#include "platform/forwarding_serial.h"

namespace kavrel::cli {
namespace {

class HaltChannelSerial : public ForwardingSerial {
 public:
  HaltChannelSerial(std::unique_ptr<HelperSerial> inner, HaltChannelHolder& holder)
      : ForwardingSerial(std::move(inner)), m_Holder(holder) {}
  ~HaltChannelSerial() override {
    if (m_Serving) m_Holder.Unserve();
  }

  void Connected(bool connected) override {
    if (!connected && m_Serving) {
      // Gone before the port is free: a halt that finds it free opens it itself.
      m_Holder.Unserve();
      m_Serving = false;
    }
    const bool wasOpen = Inner().Connected();
    Inner().Connected(connected);
    if (connected && !wasOpen && !m_Serving) {
      const std::string device = Inner().OpenDevicePath();
      if (!device.empty()) {
        m_Holder.Serve(device);
        m_Serving = true;
      }
    }
  }
  using ForwardingSerial::Connected;

 private:
  HaltChannelHolder& m_Holder;
  bool m_Serving = false;
};

}  // namespace

HaltChannelHolder::HaltChannelHolder(const OpenChannel& open, Notice notice)
    : m_Notice(std::move(notice)) {
  if (m_Notice) m_LoopNotices = std::make_shared<HandedOnNotices>(m_Notice);
  if (open) {
    m_Channel = open([this](int64_t requesterPid, CallerExecutor& loop, HaltChannel::Reply reply) {
      Halt(requesterPid, loop, std::move(reply));
    });
  }
}

void HaltChannelHolder::Attach(HostedFocuser& focuser) {
  // A group of its own on the focuser's one queue: its halt goes before
  // every call queued by the front ends.
  auto calls = std::make_unique<ApartmentCalls>(focuser.Queue());
  std::lock_guard lock(m_Mutex);
  m_Focuser = &focuser;
  m_Calls = std::move(calls);
}

HaltChannelHolder::~HaltChannelHolder() {
  // The group first: its Stop is the last use of the channel's caller.
  Detach();
  m_Channel.reset();
}

void HaltChannelHolder::Detach() {
  // A request that has posted its halt already is answered by its group's
  // stop; one that has not finds no focuser.
  std::unique_ptr<ApartmentCalls> calls;
  {
    std::lock_guard lock(m_Mutex);
    m_Focuser = nullptr;
    calls = std::move(m_Calls);
  }
  calls.reset();
}

void HaltChannelHolder::Serve(const std::string& devicePath) {
  if (!m_Channel) return;
  try {
    m_Channel->Serve(devicePath);
  } catch (const DriverError& error) {
    {
      std::lock_guard lock(m_Mutex);
      if (m_FailureTold) return;
      m_FailureTold = true;
    }
    Tell("warning: " + error.Description() +
         " kavrel halt from another shell cannot reach this process.");
  }
}

void HaltChannelHolder::Tell(std::string line) {
  if (m_Notice) {
    m_Notice(line);
    return;
  }
  std::lock_guard lock(m_Mutex);
  m_Notices.push_back(std::move(line));
}

void HaltChannelHolder::Unserve() {
  if (m_Channel) m_Channel->Unserve();
}

std::optional<int64_t> HaltChannelHolder::HaltRequestedBy() const {
  std::lock_guard lock(m_Mutex);
  return m_RequestedBy;
}

std::vector<std::string> HaltChannelHolder::TakeNotices() {
  std::lock_guard lock(m_Mutex);
  std::vector<std::string> notices = std::move(m_Notices);
  m_Notices.clear();
  return notices;
}

void HaltChannelHolder::Halt(int64_t requesterPid, CallerExecutor& loop, HaltChannel::Reply reply) {
  // Held only while the halt is posted, never while it runs: Detach never
  // waits for the apartment, and the channel's loop goes on at once.
  std::lock_guard lock(m_Mutex);
  if (m_Focuser == nullptr) {
    reply({false, std::nullopt, "this kavrel process is not ready yet"});
    return;
  }
  HostedFocuser* hosted = m_Focuser;
  ApartmentCalls& calls = *m_Calls;
  calls.Call(
      calls.Clock().Now(), loop,
      [this, hosted, requesterPid] {
        Focuser& focuser = hosted->Object();
        if (focuser.IsMoving()) {
          // Set on the apartment before the halt, so that the command's
          // next call there sees why its motion ended.
          std::lock_guard moving(m_Mutex);
          m_RequestedBy = requesterPid;
        }
        focuser.Halt();
        std::optional<int32_t> position;
        try {
          if (focuser.Absolute()) position = focuser.position();
        } catch (const DriverError&) {
          // Halted all the same; where it stopped is unknown.
        }
        return position;
      },
      // On the loop; by value only, as the holder may be gone by then.
      [notices = m_LoopNotices, requesterPid,
       reply = std::move(reply)](CallOutcome<std::optional<int32_t>> outcome) {
        RemoteHaltOutcome answer;
        try {
          answer = {true, outcome.Take(), ""};
        } catch (const DriverError& error) {
          answer = {false, std::nullopt, error.Description()};
        } catch (const std::exception& error) {
          answer = {false, std::nullopt, error.what()};
        }
        reply(answer);
        if (!notices) return;
        const std::string asker = "kavrel halt (process " + std::to_string(requesterPid) + ")";
        notices->Write(answer.halted ? "Halted for " + asker + "."
                                     : "The halt asked by " + asker + " failed: " + answer.failure);
      },
      ApartmentCalls::Urgency::Urgent);
}

std::unique_ptr<HelperSerial> HaltChannelServices::CreateSerial() {
  return std::make_unique<HaltChannelSerial>(Inner().CreateSerial(), m_Holder);
}

}  // namespace kavrel::cli
