#include "cli/indi_wiring.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>

#include "cli/commands/halt_channel_holder.h"
#include "cli/error_advice.h"
#include "cli/posix_halt_channel.h"
#include "cli/posix_options.h"
#include "cli/serve_wiring.h"
#include "cli/wire_format.h"
#include "driver/hosted_focuser.h"
#include "identity/driver_identity.h"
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
#include "platform/posix/log/bounded_log.h"
#include "platform/posix/posix_stack.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/streams/stdio_stream.h"
#include "platform/posix/streams/stream_thread.h"
#include "platform/posix/streams/tcp_stream_server.h"
#include "platform/tracing_services.h"
#include "simulator/pty_server.h"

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

}  // namespace

int RunIndi(const IndiOptions& options, const GlobalOptions& global, Console& console,
            StopSignals& stopSignals) {
  // A client or indiserver that goes away must not end this process mid-move
  // by a signal; its writes fail instead, and the halt below still runs.
  std::signal(SIGPIPE, SIG_IGN);
  // Standard error is written by a thread of its own: a reader that stops
  // reading it must not hold up the clients or a halt.
  std::unique_ptr<BoundedLog> errorLog;
  if (&console.err == &std::cerr) errorLog = std::make_unique<BoundedLog>(STDERR_FILENO);
  std::mutex errorMutex;
  const auto log = [&console, &errorMutex, &errorLog](const std::string& line) {
    if (errorLog) {
      errorLog->Write(line);
      return;
    }
    std::lock_guard lock(errorMutex);
    console.err << line << std::endl;
  };

  std::unique_ptr<PtyServer> simulator;
  PosixOptions posix = ToPosixOptions(global);
  if (options.simulate) {
    simulator = std::make_unique<PtyServer>(options.simulator);
    posix.devicePath = simulator->DevicePath();
    posix.deviceOrigin = "the simulated controller";
    log("Simulated controller on " + simulator->DevicePath());
  }
  ArmedStopSignals armed(stopSignals);
  // From the stop on, a receive from a silent controller ends at once, so
  // the driver's thread is free for the halt and the unlink.
  posix.interruptDescriptor = stopSignals.WakeDescriptor();
  PosixStack stack(posix);
  EventLoopApartment& apartment = stack.Apartment();
  {
    PosixServices& services = stack.Services();
    // Every frame reaches --trace and, while a client has DEBUG on, the
    // device's clients.
    indi::WireTrace wireTrace;
    const auto start = apartment.Now();
    TracingServices traced(services,
                           [&log, &wireTrace, start, trace = global.trace](const WireEvent& event) {
                             const std::string line = FormatWireEvent(event, start);
                             if (trace) log("trace " + line);
                             wireTrace.Report(line);
                           });
    PlatformServices& used = traced;
    // indiserver starts a driver again after a crash: a motor the last run
    // left moving is stopped at the first connect, and the log says so. The
    // position is read at every poll of a move, so clients see it live.
    // kavrel halt in another shell reaches this driver while it holds the port.
    HaltChannelHolder remoteHalts(OpenPosixHaltChannel, log);
    HaltChannelServices channelled(used, remoteHalts);
    HostedFocuser focuser(
        channelled, {.haltMotorFoundMoving = true, .readPositionWhileMoving = true, .notice = log});
    remoteHalts.Attach(focuser);
    struct DetachFirst {
      HaltChannelHolder& holder;
      ~DetachFirst() { holder.Detach(); }
    } detachFirst{remoteHalts};

    StreamThread thread;
    IndiTransport transport;
    indi::ClientStreams streams(transport, {}, log);
    // The device's thread as its caller of the driver: answers and deadlines
    // run on its event loop, which no driver call holds up.
    indi::DriverCalls calls(focuser.Queue(), focuser.Object(), thread);
    calls.TrackCalls(streams.CallTracker());
    indi::DeviceOptions deviceOptions;
    deviceOptions.name = options.deviceName;
    deviceOptions.info.version = indi::ProjectVersion();
    deviceOptions.wireTrace = &wireTrace;
    try {
      // Read before any client can ask, so the first answer names it.
      deviceOptions.port = focuser.Calls().Wait([&used] { return indi::ReadPortInEffect(used); });
      if (simulator) deviceOptions.port->origin = "the simulated controller";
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
    indi::FocuserDevice device(
        deviceOptions, calls, used, streams, [] { return std::chrono::system_clock::now(); },
        streams.DeviceLog());
    streams.Attach(device);
    // A server of its own (not under indiserver) may be restarted with no
    // client to come soon: a motor a killed run left moving is halted now,
    // once the waits above are done, so a silent controller delays nothing.
    if (options.port && !simulator && DeviceChosenByUser(services, posix.devicePath.has_value())) {
      focuser.HaltMotorLeftRunning(log);
    }

    std::unique_ptr<TcpStreamServer> tcp;
    std::unique_ptr<StdioStream> stdio;
    if (options.port) {
      TcpStreamOptions tcpOptions;
      tcpOptions.bindAddress = options.bindAddress;
      tcpOptions.port = *options.port;
      tcpOptions.midMessage = [&streams](uint64_t client) { return streams.MidMessage(client); };
      tcpOptions.spokeUp = [&streams](uint64_t client) { return streams.SpokeUp(client); };
      tcpOptions.farewell = [name = options.deviceName](const std::string& reason) {
        return indi::ToXml(
            indi::Message(name, indi::IndiTimestamp(std::chrono::system_clock::now()), reason));
      };
      tcp = std::make_unique<TcpStreamServer>(thread, tcpOptions, EventsFor(streams), log);
      transport.tcp = tcp.get();
      int port = 0;
      try {
        port = tcp->Listen();
      } catch (const DriverError& error) {
        const std::string inUse = std::generic_category().message(EADDRINUSE);
        if (error.Description().find(inUse) == std::string::npos &&
            error.Cause().find(inUse) == std::string::npos) {
          throw;
        }
        const int next = *options.port < 65535 ? *options.port + 1 : 7624;
        throw AdvisedError(error, {"hint: another program (perhaps indiserver or another kavrel "
                                   "indi) holds port " +
                                   std::to_string(*options.port) +
                                   "; stop it, or choose another port with --port, as in: kavrel "
                                   "indi --port " +
                                   std::to_string(next)});
      }
      log("INDI server for device \"" + options.deviceName + "\" on " + options.bindAddress + ":" +
          std::to_string(port));
      if (!IsLoopbackAddress(options.bindAddress)) {
        log("warning: INDI has no authentication: anyone who can reach this address can move "
            "the focuser. Bind to 127.0.0.1 unless the network is trusted.");
      }
    } else {
      stdio = std::make_unique<StdioStream>(thread, EventsFor(streams), STDIN_FILENO, STDOUT_FILENO,
                                            stopSignals.WakeDescriptor());
      transport.stdio = stdio.get();
    }
    thread.Post([&device] { device.Start(); });
    thread.Start();
    if (stdio) {
      stdio->Start();
      stdio->WaitForEnd();
    } else {
      stopSignals.Wait();
    }
    log("Stopping.");
    // What the input brought before its end is answered; a call still
    // waiting for the driver hears that the server stops, and so do the
    // clients still connected.
    thread.Drain();
    calls.Stop();
    thread.Drain();
    thread.Stop();
    if (tcp) tcp->CloseAll();
    // A move left running would drive the motor on unattended. The stop also
    // cuts short the driver's next poll, which can end its own record of the
    // motion while the motor runs on: a linked driver halts whatever it
    // believes (a halt needs no answer, and changes nothing at rest).
    try {
      focuser.Wait([](Focuser& driver) {
        if (driver.IsMoving() || driver.Link()) driver.Halt();
      });
    } catch (const std::exception&) {
    }
  }
  return 0;
}

}  // namespace kavrel::cli
