#include "cli/indi_wiring.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/commands/halt_channel_holder.h"
#include "cli/error_advice.h"
#include "cli/indi_served_device.h"
#include "cli/posix_halt_channel.h"
#include "cli/posix_options.h"
#include "cli/serve_wiring.h"
#include "cli/served_focusers.h"
#include "cli/usage_error.h"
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
#include "platform/posix/profile/focuser_list.h"
#include "platform/posix/profile/profile_directory.h"
#include "platform/posix/profile/served_focuser_lock.h"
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

using Log = std::function<void(const std::string&)>;

std::string Quoted(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
  return text;
}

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
  const Log log = [&console, &errorMutex, &errorLog](const std::string& line) {
    if (errorLog) {
      errorLog->Write(line);
      return;
    }
    std::lock_guard lock(errorMutex);
    console.err << line << std::endl;
  };

  const std::vector<std::string> names =
      FocusersToServe(global, options.simulate, options.simulateCount, "indi");
  const std::vector<std::string> deviceNames = DeviceNames(names, options);
  const bool several = names.size() > 1;
  const std::filesystem::path directory =
      ResolveProfileDirectory(ToPosixOptions(global, kFirstFocuserName).profileDirectory);
  // Held while this driver runs: `kavrel config remove` is refused meanwhile,
  // and so is a second server of the same focuser.
  std::vector<std::unique_ptr<ServedFocuserLock>> locks;
  for (const std::string& name : names) {
    locks.push_back(std::make_unique<ServedFocuserLock>(
        directory, name, "kavrel indi (pid " + std::to_string(::getpid()) + ")"));
  }
  // Removed just before the lock was taken: it is not there to serve.
  const FocuserList list(directory);
  for (const std::string& name : names) list.Require(name);

  ArmedStopSignals armed(stopSignals);
  std::vector<std::unique_ptr<FocuserPlatform>> platforms;
  for (const std::string& name : names) {
    PosixOptions posix = ToPosixOptions(global, name);
    std::unique_ptr<PtyServer> simulator;
    if (options.simulate) {
      simulator = std::make_unique<PtyServer>(options.simulator);
      posix.devicePath = simulator->DevicePath();
      posix.deviceOrigin = "the simulated controller";
      log((several ? "Focuser " + name + ": simulated controller on "
                   : std::string("Simulated controller on ")) +
          simulator->DevicePath());
    }
    // From the stop on, a receive from a silent controller ends at once, so
    // each driver's thread is free for the halt and the unlink.
    posix.interruptDescriptor = stopSignals.WakeDescriptor();
    platforms.push_back(
        std::make_unique<FocuserPlatform>(name, std::move(posix), std::move(simulator)));
  }
  {
    // The devices' one thread: every client stream, every device, and the
    // answers of each focuser's calls.
    StreamThread thread;
    IndiTransport transport;
    indi::ClientStreams streams(transport, {}, log);
    std::vector<std::unique_ptr<IndiServedDevice>> devices;
    for (size_t index = 0; index < platforms.size(); ++index) {
      devices.push_back(std::make_unique<IndiServedDevice>(
          *platforms[index], deviceNames[index], several, global.trace, thread, streams, log));
    }
    // A server of its own (not under indiserver) may be restarted with no
    // client to come soon: a motor a killed run left moving is halted now,
    // once the waits above are done, so a silent controller delays nothing.
    for (size_t index = 0; index < platforms.size(); ++index) {
      FocuserPlatform& platform = *platforms[index];
      if (options.port && !platform.simulator &&
          DeviceChosenByUser(platform.stack.Services(), global.devicePath.has_value())) {
        devices[index]->Focuser().HaltMotorLeftRunning(devices[index]->Notice());
      }
    }

    std::unique_ptr<TcpStreamServer> tcp;
    std::unique_ptr<StdioStream> stdio;
    if (options.port) {
      TcpStreamOptions tcpOptions;
      tcpOptions.bindAddress = options.bindAddress;
      tcpOptions.port = *options.port;
      tcpOptions.midMessage = [&streams](uint64_t client) { return streams.MidMessage(client); };
      tcpOptions.spokeUp = [&streams](uint64_t client) { return streams.SpokeUp(client); };
      tcpOptions.farewell = [name = deviceNames.front()](const std::string& reason) {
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
      log(std::string("INDI server for ") + (several ? "devices " : "device ") +
          Quoted(deviceNames) + " on " + options.bindAddress + ":" + std::to_string(port));
      if (!IsLoopbackAddress(options.bindAddress)) {
        log("warning: INDI has no authentication: anyone who can reach this address can move "
            "the focuser. Bind to 127.0.0.1 unless the network is trusted.");
      }
    } else {
      stdio = std::make_unique<StdioStream>(thread, EventsFor(streams), STDIN_FILENO, STDOUT_FILENO,
                                            stopSignals.WakeDescriptor());
      transport.stdio = stdio.get();
    }
    thread.Post([&devices] {
      for (const auto& device : devices) device->Device().Start();
    });
    thread.Start();
    if (stdio) {
      stdio->Start();
      stdio->WaitForEnd();
    } else {
      stopSignals.Wait();
    }
    log("Stopping.");
    // What the input brought before its end is answered; a call still
    // waiting for a driver hears that the server stops, and so do the
    // clients still connected.
    thread.Drain();
    for (const auto& device : devices) device->Calls().Stop();
    thread.Drain();
    thread.Stop();
    if (tcp) tcp->CloseAll();
    // A move left running would drive the motor on unattended. The stop also
    // cuts short the driver's next poll, which can end its own record of the
    // motion while the motor runs on: a linked driver halts whatever it
    // believes (a halt needs no answer, and changes nothing at rest). Each
    // focuser at once, so a silent controller holds up no other's halt.
    std::vector<std::thread> halts;
    for (const auto& device : devices) {
      halts.emplace_back([&focuser = device->Focuser()] {
        try {
          focuser.Wait([](Focuser& driver) {
            if (driver.IsMoving() || driver.Link()) driver.Halt();
          });
        } catch (const std::exception&) {
        }
      });
    }
    for (std::thread& halt : halts) halt.join();
  }
  return 0;
}

}  // namespace kavrel::cli
