#include "cli/indi_served_device.h"

#include <chrono>

#include "identity/driver_identity.h"
#include "indi/device_port.h"
#include "indi/settings_properties.h"

namespace kavrel::cli {

IndiServedDevice::IndiServedDevice(ServerHost::Served& served, const std::string& deviceName,
                                   bool several, StreamThread& thread, indi::ClientStreams& streams)
    : m_Served(served),
      m_Listening(served.AddWireListener(
          [this](const WireEvent& event) { m_WireTrace.Report(m_Served.Format(event)); })),
      m_Calls(served.Focuser().Queue(), served.Focuser().Object(), thread) {
  m_Calls.TrackCalls(streams.CallTracker());
  indi::DeviceOptions deviceOptions;
  deviceOptions.name = deviceName;
  deviceOptions.info.version = indi::ProjectVersion();
  deviceOptions.wireTrace = &m_WireTrace;
  PlatformServices& used = served.Services();
  HostedFocuser& focuser = served.Focuser();
  try {
    // Read before any client can ask, so the first answer names it.
    deviceOptions.port = focuser.Calls().Wait([&used] { return indi::ReadPortInEffect(used); });
    if (served.Platform().SimulatedDevice()) {
      deviceOptions.port->origin = "the simulated controller";
    }
  } catch (const DriverError&) {
    // The device reads it again and tells the clients why it cannot.
  }
  try {
    deviceOptions.settings = focuser.Calls().Wait([&used] {
      std::unique_ptr<HelperProfile> profile = used.CreateProfile();
      profile->DeviceType(kDeviceType);
      return indi::ReadSettingTexts(*profile);
    });
  } catch (const DriverError&) {
  }
  m_Device = std::make_unique<indi::FocuserDevice>(
      deviceOptions, m_Calls, used, streams, [] { return std::chrono::system_clock::now(); },
      streams.DeviceLog(several ? "focuser " + served.Name() + ": " : std::string()));
  streams.Attach(*m_Device);
}

}  // namespace kavrel::cli
