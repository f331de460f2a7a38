// One focuser as `kavrel indi` serves it, beside the others on one stream:
// the INDI device's caller group on the Focuser's queue (the server host
// holds the Focuser, its trace and its halt from another shell), and the
// device itself on the devices' one thread, which no driver call holds up
// (answers and deadlines run on its event loop). With several focusers its
// log lines say which it is.
#pragma once

#include <memory>
#include <string>

#include "cli/server_host.h"
#include "indi/client_streams.h"
#include "indi/driver_calls.h"
#include "indi/focuser_device.h"
#include "indi/wire_trace.h"
#include "platform/posix/streams/stream_thread.h"

namespace kavrel::cli {

class IndiServedDevice {
 public:
  // Made before the devices' thread starts: it reads the focuser's port and
  // settings on its apartment, so the first answer to a client names them.
  IndiServedDevice(ServerHost::Served& served, const std::string& deviceName, bool several,
                   StreamThread& thread, indi::ClientStreams& streams);
  IndiServedDevice(const IndiServedDevice&) = delete;
  IndiServedDevice& operator=(const IndiServedDevice&) = delete;

  indi::FocuserDevice& Device() { return *m_Device; }
  indi::DriverCalls& Calls() { return m_Calls; }

 private:
  ServerHost::Served& m_Served;
  indi::WireTrace m_WireTrace;
  // Every frame reaches, while a client has DEBUG on, the device's clients.
  std::shared_ptr<void> m_Listening;
  indi::DriverCalls m_Calls;
  std::unique_ptr<indi::FocuserDevice> m_Device;
};

}  // namespace kavrel::cli
