#include "cli/indi_served_device.h"

#include <chrono>
#include <utility>

#include "cli/posix_halt_channel.h"
#include "cli/wire_format.h"
#include "identity/driver_identity.h"
#include "indi/device_port.h"
#include "indi/settings_properties.h"

namespace kavrel::cli {

IndiServedDevice::IndiServedDevice(FocuserPlatform& platform, const std::string& deviceName,
                                   bool several, bool trace, StreamThread& thread,
                                   indi::ClientStreams& streams, const Log& log)
    : m_Prefix(several ? "focuser " + platform.name + ": " : std::string()),
      m_Log([log, prefix = m_Prefix](const std::string& line) { log(prefix + line); }),
      // Every frame reaches --trace and, while a client has DEBUG on, the
      // device's clients.
      m_Traced(platform.stack.Services(),
               [this, log, trace, start = platform.stack.Apartment().Now(),
                prefix = several ? platform.name + " " : std::string()](const WireEvent& event) {
                 const std::string line = FormatWireEvent(event, start);
                 if (trace) log("trace " + prefix + line);
                 m_WireTrace.Report(line);
               }),
      m_RemoteHalts(OpenPosixHaltChannel, m_Log),
      m_Channelled(m_Traced, m_RemoteHalts),
      // indiserver starts a driver again after a crash: a motor the last
      // run left moving is stopped at the first connect, and the log says
      // so. The position is read at every poll of a move, so clients see
      // it live.
      m_Focuser(m_Channelled, {.haltMotorFoundMoving = true,
                               .readPositionWhileMoving = true,
                               .notice = m_Log,
                               .instance = several ? platform.name : std::string()}),
      m_DetachFirst{m_RemoteHalts},
      m_Calls(m_Focuser.Queue(), m_Focuser.Object(), thread) {
  m_RemoteHalts.Attach(m_Focuser);
  m_Calls.TrackCalls(streams.CallTracker());
  indi::DeviceOptions deviceOptions;
  deviceOptions.name = deviceName;
  deviceOptions.info.version = indi::ProjectVersion();
  deviceOptions.wireTrace = &m_WireTrace;
  PlatformServices& used = m_Traced;
  try {
    // Read before any client can ask, so the first answer names it.
    deviceOptions.port = m_Focuser.Calls().Wait([&used] { return indi::ReadPortInEffect(used); });
    if (platform.simulator) deviceOptions.port->origin = "the simulated controller";
  } catch (const DriverError&) {
    // The device reads it again and tells the clients why it cannot.
  }
  try {
    deviceOptions.settings = m_Focuser.Calls().Wait([&used] {
      std::unique_ptr<HelperProfile> profile = used.CreateProfile();
      profile->DeviceType(kDeviceType);
      return indi::ReadSettingTexts(*profile);
    });
  } catch (const DriverError&) {
  }
  m_Device = std::make_unique<indi::FocuserDevice>(
      deviceOptions, m_Calls, used, streams, [] { return std::chrono::system_clock::now(); },
      streams.DeviceLog(m_Prefix));
  streams.Attach(*m_Device);
}

}  // namespace kavrel::cli
