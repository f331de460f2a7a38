#include "cli/indi_wiring.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <system_error>

#include "cli/error_advice.h"
#include "cli/server_host.h"
#include "cli/usage_error.h"
#include "driver/driver_identity.h"
#include "indi/client_streams.h"
#include "indi/device_port.h"
#include "indi/driver_calls.h"
#include "indi/focuser_device.h"
#include "indi/focuser_properties.h"
#include "indi/property_vector.h"
#include "indi/settings_properties.h"
#include "indi/timestamp.h"
#include "indi/xml_writer.h"
#include "platform/posix/asio/bind_address.h"
#include "platform/posix/streams/stdio_stream.h"
#include "platform/posix/streams/stream_thread.h"
#include "platform/posix/streams/tcp_stream_server.h"

namespace kavrel::cli {
namespace {

// The transport the INDI clients are on, whichever it is.
class IndiTransport : public indi::Transport {
 public:
  void Write(indi::ClientId client, const std::string& bytes) override {
    if (tcp) tcp->Write(client, bytes);
    if (stdio) stdio->Write(bytes);
  }
  void WriteUpdate(indi::ClientId client, const std::string& bytes, const std::string& property,
                   bool interim) override {
    if (tcp) tcp->Write(client, bytes, property, interim);
    if (stdio) stdio->Write(bytes, property, interim);
  }
  void PauseReading(indi::ClientId client) override {
    if (tcp) tcp->PauseReading(client);
    if (stdio) stdio->PauseReading();
  }
  void ResumeReading(indi::ClientId client) override {
    if (tcp) tcp->ResumeReading(client);
    if (stdio) stdio->ResumeReading();
  }
  TcpStreamServer* tcp = nullptr;
  StdioStream* stdio = nullptr;
};

StreamEvents EventsFor(indi::ClientStreams& streams) {
  return {[&streams](uint64_t client) { streams.Opened(client); },
          [&streams](uint64_t client, std::string_view bytes) { streams.Received(client, bytes); },
          [&streams](uint64_t client) { streams.Closed(client); }};
}

// The INDI device of one focuser, on standard input and output or as a TCP
// server of its own. The stream thread is the device's caller of the
// driver: answers and deadlines run on its event loop, which no driver call
// holds up.
class IndiProtocol : public ServedProtocol {
 public:
  IndiProtocol(ServerHost& host, const IndiOptions& options, StopSignals& stopSignals)
      : m_Host(host),
        m_Served(*host.Focusers().front()),
        m_Options(options),
        m_StopSignals(stopSignals),
        m_Streams(m_Transport, {}, host.LogLine()),
        m_Calls(m_Served.Focuser().Queue(), m_Served.Focuser().Object(), m_Thread) {
    // Every frame reaches, while a client has DEBUG on, the device's clients.
    m_Listening = m_Served.AddWireListener(
        [this](const WireEvent& event) { m_WireTrace.Report(m_Served.Format(event)); });
    m_Calls.TrackCalls(m_Streams.CallTracker());
  }
  // Left by a failure before the stop: the loop ends before what it runs
  // goes.
  ~IndiProtocol() override { m_Thread.Stop(); }
  IndiProtocol(const IndiProtocol&) = delete;
  IndiProtocol& operator=(const IndiProtocol&) = delete;

  void Start() override {
    PlatformServices& used = m_Served.Services();
    HostedFocuser& focuser = m_Served.Focuser();
    indi::DeviceOptions deviceOptions;
    deviceOptions.name = m_Options.deviceName;
    deviceOptions.info.version = indi::ProjectVersion();
    deviceOptions.wireTrace = &m_WireTrace;
    try {
      // Read before any client can ask, so the first answer names it.
      deviceOptions.port = focuser.Calls().Wait([&used] { return indi::ReadPortInEffect(used); });
      if (m_Served.Platform().SimulatedDevice()) {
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
        deviceOptions, m_Calls, used, m_Streams, [] { return std::chrono::system_clock::now(); },
        m_Streams.DeviceLog());
    m_Streams.Attach(*m_Device);
    // A server of its own (not under indiserver) may be restarted with no
    // client to come soon; under indiserver the first connect halts it.
    if (m_Options.port) {
      m_Host.HaltMotorsLeftRunning();
      Listen();
    } else {
      m_Stdio = std::make_unique<StdioStream>(m_Thread, EventsFor(m_Streams), STDIN_FILENO,
                                              STDOUT_FILENO, m_StopSignals.WakeDescriptor());
      m_Transport.stdio = m_Stdio.get();
    }
    m_Thread.Post([device = m_Device.get()] { device->Start(); });
    m_Thread.Start();
  }

  void Serve(const std::function<void()>& waitForStop) override {
    if (!m_Stdio) {
      waitForStop();
      return;
    }
    // Ends at the input's end or at a stop signal.
    m_Stdio->Start();
    m_Stdio->WaitForEnd();
  }

  // What the input brought before its end is answered; a call still
  // waiting for the driver hears that the server stops, and so do the
  // clients still connected.
  void StopCallers() override {
    m_Thread.Drain();
    m_Calls.Stop();
  }
  void StopLoop() override {
    m_Thread.Drain();
    m_Thread.Stop();
    if (m_Tcp) m_Tcp->CloseAll();
  }

 private:
  void Listen() {
    TcpStreamOptions tcpOptions;
    tcpOptions.bindAddress = m_Options.bindAddress;
    tcpOptions.port = *m_Options.port;
    tcpOptions.midMessage = [this](uint64_t client) { return m_Streams.MidMessage(client); };
    tcpOptions.spokeUp = [this](uint64_t client) { return m_Streams.SpokeUp(client); };
    tcpOptions.farewell = [name = m_Options.deviceName](const std::string& reason) {
      return indi::ToXml(
          indi::Message(name, indi::IndiTimestamp(std::chrono::system_clock::now()), reason));
    };
    m_Tcp = std::make_unique<TcpStreamServer>(m_Thread, tcpOptions, EventsFor(m_Streams),
                                              m_Host.LogLine());
    m_Transport.tcp = m_Tcp.get();
    int port = 0;
    try {
      port = m_Tcp->Listen();
    } catch (const DriverError& error) {
      const std::string inUse = std::generic_category().message(EADDRINUSE);
      if (error.Description().find(inUse) == std::string::npos &&
          error.Cause().find(inUse) == std::string::npos) {
        throw;
      }
      const int next = *m_Options.port < 65535 ? *m_Options.port + 1 : 7624;
      throw AdvisedError(error, {"hint: another program (perhaps indiserver or another kavrel "
                                 "indi) holds port " +
                                 std::to_string(*m_Options.port) +
                                 "; stop it, or choose another port with --port, as in: kavrel "
                                 "indi --port " +
                                 std::to_string(next)});
    }
    m_Host.Log("INDI server for device \"" + m_Options.deviceName + "\" on " +
               m_Options.bindAddress + ":" + std::to_string(port));
    if (!IsLoopbackAddress(m_Options.bindAddress)) {
      m_Host.Log(
          "warning: INDI has no authentication: anyone who can reach this address can move "
          "the focuser. Bind to 127.0.0.1 unless the network is trusted.");
    }
  }

  ServerHost& m_Host;
  ServerHost::Served& m_Served;
  const IndiOptions& m_Options;
  StopSignals& m_StopSignals;
  indi::WireTrace m_WireTrace;
  std::shared_ptr<void> m_Listening;
  StreamThread m_Thread;
  IndiTransport m_Transport;
  indi::ClientStreams m_Streams;
  indi::DriverCalls m_Calls;
  std::unique_ptr<indi::FocuserDevice> m_Device;
  std::unique_ptr<TcpStreamServer> m_Tcp;
  std::unique_ptr<StdioStream> m_Stdio;
};

}  // namespace

int RunIndi(const IndiOptions& options, CommandContext& context) {
  // A client or indiserver that goes away must not end this process mid-move
  // by a signal; its writes fail instead, and the halt still runs.
  std::signal(SIGPIPE, SIG_IGN);
  const GlobalOptions& global = context.options;
  if (global.focusers.size() > 1) {
    throw UsageError("This command works on one focuser; --focuser was given " +
                         std::to_string(global.focusers.size()) + " times.",
                     "Name one, as in: kavrel indi --focuser guide (only serve takes several).");
  }
  ServerHostOptions hostOptions;
  // The first focuser is the profile's first.
  hostOptions.focusers = {global.focusers.empty()
                              ? context.host.FocuserNames(global).front()
                              : context.host.StoredFocuserName(global, global.focusers.front())};
  hostOptions.platform.simulate = options.simulate;
  hostOptions.platform.simulator = options.simulator;
  // Standard output carries INDI only; everything else goes to standard
  // error, written by a thread of its own.
  hostOptions.logThread = true;
  ServerHost host(context, std::move(hostOptions));
  if (const std::optional<std::string> device =
          host.Focusers().front()->Platform().SimulatedDevice()) {
    host.Log("Simulated controller on " + *device);
  }
  IndiProtocol protocol(host, options, context.stopSignals);
  host.Serve(protocol);
  return 0;
}

}  // namespace kavrel::cli
