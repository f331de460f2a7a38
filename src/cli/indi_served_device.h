// One focuser as `kavrel indi` serves it, beside the others on one stream:
// the Focuser on its own apartment (its platform's), reached by `kavrel halt`
// from another shell while it holds the port, the INDI device's caller group
// on the Focuser's queue, and the device itself on the devices' one thread,
// which no driver call holds up (answers and deadlines run on its event
// loop). With several focusers its log lines and trace say which it is.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/commands/halt_channel_holder.h"
#include "cli/served_focusers.h"
#include "driver/hosted_focuser.h"
#include "indi/client_streams.h"
#include "indi/driver_calls.h"
#include "indi/focuser_device.h"
#include "indi/wire_trace.h"
#include "platform/posix/streams/stream_thread.h"
#include "platform/tracing_services.h"

namespace kavrel::cli {

class IndiServedDevice {
 public:
  using Log = std::function<void(const std::string&)>;

  // Made before the devices' thread starts: it reads the focuser's port and
  // settings on its apartment, so the first answer to a client names them.
  IndiServedDevice(FocuserPlatform& platform, const std::string& deviceName, bool several,
                   bool trace, StreamThread& thread, indi::ClientStreams& streams, const Log& log);
  IndiServedDevice(const IndiServedDevice&) = delete;
  IndiServedDevice& operator=(const IndiServedDevice&) = delete;

  indi::FocuserDevice& Device() { return *m_Device; }
  indi::DriverCalls& Calls() { return m_Calls; }
  HostedFocuser& Focuser() { return m_Focuser; }
  const Log& Notice() const { return m_Log; }

 private:
  struct DetachFirst {
    HaltChannelHolder& holder;
    ~DetachFirst() { holder.Detach(); }
  };

  std::string m_Prefix;
  Log m_Log;
  indi::WireTrace m_WireTrace;
  TracingServices m_Traced;
  HaltChannelHolder m_RemoteHalts;
  HaltChannelServices m_Channelled;
  HostedFocuser m_Focuser;
  DetachFirst m_DetachFirst;
  indi::DriverCalls m_Calls;
  std::unique_ptr<indi::FocuserDevice> m_Device;
};

}  // namespace kavrel::cli
