#include "cli/server_host.h"

#include <unistd.h>

#include <iostream>
#include <thread>

#include "cli/commands/halt_channel_holder.h"
#include "cli/wire_format.h"
#include "errors/errors.h"
#include "platform/posix/log/bounded_log.h"
#include "platform/tracing_services.h"

namespace kavrel::cli {
namespace {

// A line about one focuser among several says which one it is about.
ServerHost::Line Named(ServerHost::Line line, const std::string& name, bool several) {
  if (!several) return line;
  return [line = std::move(line), name](const std::string& text) {
    line("focuser " + name + ": " + text);
  };
}

}  // namespace

ServerHost::Served::Served(ServerHost& host, const std::string& name,
                           std::unique_ptr<CliPlatform> platform)
    : m_Name(name), m_Platform(std::move(platform)) {
  const bool several = host.m_Options.focusers.size() > 1;
  m_Device = m_Platform->DeviceForServer();
  PlatformServices& services = m_Platform->Services();
  m_Start = services.GetApartment().Now();
  const std::string prefix = several ? name + " " : std::string();
  TracingSerial::NoteSink notes;
  if (host.m_Context.options.trace) {
    notes = [&host, prefix](const std::string& remark) {
      host.Log("trace " + prefix + "note: " + remark);
    };
  }
  m_Traced = std::make_unique<TracingServices>(
      services,
      [this, &host, prefix, trace = host.m_Context.options.trace](const WireEvent& event) {
        if (trace) host.Log("trace " + prefix + Format(event));
        Heard(event);
      },
      std::move(notes));
  // kavrel halt in another shell reaches this server while it holds the
  // focuser's port; each focuser answers for its own device.
  CliPlatform& opened = *m_Platform;
  m_RemoteHalts = std::make_unique<HaltChannelHolder>(
      [&opened](HaltChannel::Handler handler) {
        return opened.OpenHaltChannel(std::move(handler));
      },
      Named(host.LogLine(), name, several));
  m_Channelled = std::make_unique<HaltChannelServices>(*m_Traced, *m_RemoteHalts);
  // A restarted server (systemd restarts a killed one, indiserver a crashed
  // driver) must not report a motor still running to its old target as
  // still: every link halts a motor it finds moving. The position is read at
  // every poll of a move, so clients see it live.
  m_Focuser = std::make_unique<HostedFocuser>(
      *m_Channelled, FocuserOptions{.haltMotorFoundMoving = true,
                                    .readPositionWhileMoving = true,
                                    .notice = Named(host.LogLine(), name, several),
                                    .instance = several ? name : std::string()});
  m_RemoteHalts->Attach(*m_Focuser);
}

ServerHost::Served::~Served() {
  // Before the Focuser goes: a halt from another shell must not reach it then.
  m_RemoteHalts->Detach();
  m_Focuser.reset();
}

PlatformServices& ServerHost::Served::Services() { return *m_Channelled; }

std::shared_ptr<void> ServerHost::Served::AddWireListener(
    std::function<void(const WireEvent&)> listener) {
  std::lock_guard lock(m_ListenersMutex);
  const uint64_t number = m_NextListener++;
  m_Listeners.emplace(number, std::move(listener));
  return std::shared_ptr<void>(nullptr, [this, number](void*) {
    std::lock_guard removing(m_ListenersMutex);
    m_Listeners.erase(number);
  });
}

std::string ServerHost::Served::Format(const WireEvent& event) const {
  return FormatWireEvent(event, m_Start);
}

void ServerHost::Served::Heard(const WireEvent& event) {
  std::lock_guard lock(m_ListenersMutex);
  for (const auto& [number, listener] : m_Listeners) listener(event);
}

ServerHost::ServerHost(CommandContext& context, ServerHostOptions options)
    : m_Context(context), m_Options(std::move(options)), m_Armed(context.stopSignals) {
  if (m_Options.logThread && &context.console.err == &std::cerr) {
    m_ErrorLog = std::make_unique<BoundedLog>(STDERR_FILENO);
  }
  if (m_Options.focusers.empty()) {
    throw DriverError(errors::kUnexpected, errors::kComponentSource,
                      "A server was started with no focuser to serve.");
  }
  for (const std::string& name : m_Options.focusers) {
    m_Focusers.push_back(std::make_unique<Served>(
        *this, name, context.host.OpenServedPlatform(context.options, name, m_Options.platform)));
  }
}

ServerHost::~ServerHost() {
  // The focusers go first, the last of them first: their notices and the
  // unlinks' trace still reach the log.
  while (!m_Focusers.empty()) m_Focusers.pop_back();
}

void ServerHost::Log(const std::string& line) {
  if (m_ErrorLog) {
    m_ErrorLog->Write(line);
    return;
  }
  std::lock_guard lock(m_LogMutex);
  m_Context.console.err << line << std::endl;
}

void ServerHost::HaltMotorsLeftRunning() {
  for (const auto& served : m_Focusers) {
    if (served->Device().chosen) {
      served->Focuser().HaltMotorLeftRunning(Named(LogLine(), served->Name(), Several()));
    }
  }
}

void ServerHost::Serve(ServedProtocol& protocol) {
  protocol.Start();
  protocol.Serve([this] { m_Focusers.front()->Platform().WaitForStop(m_Context.stopSignals); });
  if (m_Options.announce) {
    m_Options.announce("Stopping.");
  } else {
    Log("Stopping.");
  }
  protocol.StopCallers();
  // Only now, with no caller left to start a call: a receive cut short
  // earlier would free the driver's thread for the calls queued behind it,
  // each failing at once with "interrupted" instead of hearing that the
  // server stops. From here a silent controller holds up nothing.
  for (const auto& served : m_Focusers) served->Platform().InterruptReceives();
  protocol.StopLoop();
  HaltAll();
}

void ServerHost::HaltAll() {
  // A move left running would drive the motor on unattended. The stop also
  // cuts short a driver's next poll, which can end its own record of the
  // motion while the motor runs on: a linked driver halts whatever it
  // believes (a halt needs no answer, and changes nothing at rest). The port
  // closes after this anyway, so a failing halt has no one left to tell.
  const auto halt = [](Served& served) {
    try {
      served.Focuser().Wait([](Focuser& driver) {
        if (driver.IsMoving() || driver.Link()) driver.Halt();
      });
    } catch (const std::exception&) {
    }
  };
  // One waiting thread per further focuser, so a silent controller's
  // timeout does not delay another focuser's halt; the first on this thread,
  // which on a virtual clock is its apartment's.
  std::vector<std::thread> others;
  for (size_t index = 1; index < m_Focusers.size(); ++index) {
    others.emplace_back(halt, std::ref(*m_Focusers[index]));
  }
  halt(*m_Focusers.front());
  for (std::thread& other : others) other.join();
}

}  // namespace kavrel::cli
