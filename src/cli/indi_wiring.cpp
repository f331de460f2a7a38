#include "cli/indi_wiring.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <system_error>
#include <vector>

#include "cli/error_advice.h"
#include "cli/indi_served_device.h"
#include "cli/served_focusers.h"
#include "cli/server_host.h"
#include "cli/usage_error.h"
#include "indi/client_streams.h"
#include "indi/focuser_properties.h"
#include "indi/property_vector.h"
#include "indi/timestamp.h"
#include "indi/xml_writer.h"
#include "platform/posix/asio/bind_address.h"
#include "platform/posix/profile/focuser_list.h"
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

std::string Quoted(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
  return text;
}

// The INDI devices of the host's focusers, one each, all on one stream:
// standard input and output, or a TCP server of their own.
class IndiProtocol : public ServedProtocol {
 public:
  IndiProtocol(ServerHost& host, const IndiOptions& options, std::vector<std::string> deviceNames,
               StopSignals& stopSignals)
      : m_Host(host),
        m_Options(options),
        m_DeviceNames(std::move(deviceNames)),
        m_StopSignals(stopSignals),
        m_Streams(m_Transport, {}, host.LogLine()) {}
  // Left by a failure before the stop: the loop ends before what it runs
  // goes.
  ~IndiProtocol() override { m_Thread.Stop(); }
  IndiProtocol(const IndiProtocol&) = delete;
  IndiProtocol& operator=(const IndiProtocol&) = delete;

  void Start() override {
    const auto& focusers = m_Host.Focusers();
    for (size_t index = 0; index < focusers.size(); ++index) {
      m_Devices.push_back(std::make_unique<IndiServedDevice>(
          *focusers[index], m_DeviceNames[index], m_Host.Several(), m_Thread, m_Streams));
    }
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
    m_Thread.Post([this] {
      for (const auto& device : m_Devices) device->Device().Start();
    });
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
  // waiting for a driver hears that the server stops, and so do the clients
  // still connected.
  void StopCallers() override {
    m_Thread.Drain();
    for (const auto& device : m_Devices) device->Calls().Stop();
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
    tcpOptions.farewell = [name = m_DeviceNames.front()](const std::string& reason) {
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
    m_Host.Log(std::string("INDI server for ") + (m_Host.Several() ? "devices " : "device ") +
               Quoted(m_DeviceNames) + " on " + m_Options.bindAddress + ":" + std::to_string(port));
    if (!IsLoopbackAddress(m_Options.bindAddress)) {
      m_Host.Log(
          "warning: INDI has no authentication: anyone who can reach this address can move "
          "the focuser. Bind to 127.0.0.1 unless the network is trusted.");
    }
  }

  ServerHost& m_Host;
  const IndiOptions& m_Options;
  std::vector<std::string> m_DeviceNames;
  StopSignals& m_StopSignals;
  // The devices' one thread: every client stream, every device, and the
  // answers of each focuser's calls.
  StreamThread m_Thread;
  IndiTransport m_Transport;
  indi::ClientStreams m_Streams;
  std::vector<std::unique_ptr<IndiServedDevice>> m_Devices;
  std::unique_ptr<TcpStreamServer> m_Tcp;
  std::unique_ptr<StdioStream> m_Stdio;
};

}  // namespace

std::string DefaultDeviceName(const std::string& focuser) {
  return focuser == kFirstFocuserName ? std::string(kFirstFocuserName)
                                      : std::string(kFirstFocuserName) + " " + focuser;
}

std::vector<std::string> DeviceNames(const std::vector<std::string>& focusers,
                                     const IndiOptions& options) {
  if (focusers.size() > 1 && options.deviceName) {
    throw UsageError("--name names one INDI device, and this indi serves " +
                         std::to_string(focusers.size()) + " focusers.",
                     "Each focuser's device is named after it (Kavrel for the first, \"Kavrel "
                     "NAME\" for the others); to name one yourself, serve it alone, as in: kavrel "
                     "indi --focuser " +
                         focusers.back() + " --name NAME");
  }
  std::vector<std::string> names;
  for (const std::string& focuser : focusers) names.push_back(DefaultDeviceName(focuser));
  if (options.deviceName) {
    names.front() = *options.deviceName;
  } else if (options.startedAs) {
    names.front() = *options.startedAs;
  }
  for (size_t index = 1; index < names.size(); ++index) {
    if (names[index] == names.front()) {
      throw UsageError("INDIDEV names the first device \"" + names.front() +
                           "\", which is the name of focuser " + focusers[index] + "'s device.",
                       "Start the driver under another name, or serve one focuser, as in: kavrel "
                       "indi --focuser " +
                           focusers.front());
    }
  }
  return names;
}

int RunIndi(const IndiOptions& options, CommandContext& context) {
  // A client or indiserver that goes away must not end this process mid-move
  // by a signal; its writes fail instead, and the halt still runs.
  std::signal(SIGPIPE, SIG_IGN);
  ServerHostOptions hostOptions;
  hostOptions.focusers =
      FocusersToServe(context, options.simulate ? options.simulateCount : 0, "indi");
  std::vector<std::string> deviceNames = DeviceNames(hostOptions.focusers, options);
  hostOptions.platform.simulate = options.simulate;
  hostOptions.platform.simulator = options.simulator;
  // Held while this driver runs: `kavrel config remove` is refused
  // meanwhile, and so is a second server of the same focuser.
  hostOptions.platform.servedBy = "kavrel indi (pid " + std::to_string(::getpid()) + ")";
  // Standard output carries INDI only; everything else goes to standard
  // error, written by a thread of its own.
  hostOptions.logThread = true;
  ServerHost host(context, std::move(hostOptions));
  for (const auto& served : host.Focusers()) {
    if (const std::optional<std::string> device = served->Platform().SimulatedDevice()) {
      host.Log((host.Several() ? "Focuser " + served->Name() + ": simulated controller on "
                               : std::string("Simulated controller on ")) +
               *device);
    }
  }
  IndiProtocol protocol(host, options, std::move(deviceNames), context.stopSignals);
  host.Serve(protocol);
  return 0;
}

}  // namespace kavrel::cli
