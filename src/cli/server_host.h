// What `kavrel serve` and `kavrel indi` share: one server host. It opens each
// served focuser's platform from the CliHost (its apartment, services and,
// when asked, its simulated controller), puts the trace and the halt channel
// of another shell on its serial ports, makes its Focuser on its apartment,
// keeps the one log, and runs the one stop sequence. A front end only
// describes its protocol (a ServedProtocol): how it starts, until when it
// serves, and how its callers and its loop stop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_host.h"
#include "cli/command_context.h"
#include "driver/hosted_focuser.h"
#include "platform/tracing_serial.h"

namespace kavrel {
class BoundedLog;
}

namespace kavrel::cli {

class HaltChannelHolder;

class ServedProtocol {
 public:
  virtual ~ServedProtocol() = default;
  // Listens and says where; fails with a DriverError (the port in use).
  virtual void Start() = 0;
  // Returns once the protocol has ended by itself (its input closed) or
  // `waitForStop` has returned.
  virtual void Serve(const std::function<void()>& waitForStop) { waitForStop(); }
  // The stop, in this order: every caller still waiting for a driver's
  // thread is answered that the server stops (what came in before is
  // answered first); then those answers are written, the loop they go
  // through ends and its connections close.
  virtual void StopCallers() = 0;
  virtual void StopLoop() = 0;
};

struct ServerHostOptions {
  // Stored names, in device order.
  std::vector<std::string> focusers;
  ServedPlatformOptions platform;
  // Standard error written by a thread of its own, so a reader that stops
  // reading it holds up neither the clients nor a halt (lines past a bound
  // are dropped and counted). Only for the process's own standard error.
  bool logThread = false;
  // Where "Stopping." goes; empty: the log.
  std::function<void(const std::string&)> announce;
};

class ServerHost {
 public:
  using Line = std::function<void(const std::string&)>;

  // One focuser as the host holds it.
  class Served {
   public:
    Served(ServerHost& host, const std::string& name, std::unique_ptr<CliPlatform> platform);
    ~Served();
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    const std::string& Name() const { return m_Name; }
    CliPlatform& Platform() { return *m_Platform; }
    // The services its Focuser is made on (traced, with the halt channel).
    PlatformServices& Services();
    HostedFocuser& Focuser() { return *m_Focuser; }
    const DeviceToServe& Device() const { return m_Device; }
    // Told every frame on the focuser's apartment until the returned handle
    // goes (before this object): a protocol's listeners go with it, and the
    // unlink that follows is heard by the trace alone.
    [[nodiscard]] std::shared_ptr<void> AddWireListener(
        std::function<void(const WireEvent&)> listener);
    // The frame as --trace prints it, timed from the focuser's start.
    std::string Format(const WireEvent& event) const;

   private:
    void Heard(const WireEvent& event);

    std::string m_Name;
    std::unique_ptr<CliPlatform> m_Platform;
    DeviceToServe m_Device;
    std::chrono::microseconds m_Start{0};
    std::mutex m_ListenersMutex;
    uint64_t m_NextListener = 0;
    std::map<uint64_t, std::function<void(const WireEvent&)>> m_Listeners;
    std::unique_ptr<PlatformServices> m_Traced;
    std::unique_ptr<HaltChannelHolder> m_RemoteHalts;
    std::unique_ptr<PlatformServices> m_Channelled;
    std::unique_ptr<HostedFocuser> m_Focuser;
  };

  // Arms the stop signals for its life.
  ServerHost(CommandContext& context, ServerHostOptions options);
  ~ServerHost();
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;

  const std::vector<std::unique_ptr<Served>>& Focusers() const { return m_Focusers; }
  bool Several() const { return m_Focusers.size() > 1; }
  // One line on standard error; any thread.
  void Log(const std::string& line);
  Line LogLine() {
    return [this](const std::string& line) { Log(line); };
  }
  // For a server that may have been restarted with no client to come soon:
  // a motor a killed run left moving on a device the user chose is halted,
  // queued ahead of every later call, without waiting for it.
  void HaltMotorsLeftRunning();

  // Starts `protocol`, serves until it ends or a stop is asked for, then
  // stops: its callers; then every focuser's receives (CliPlatform::
  // InterruptReceives), so a silent controller frees each driver's thread
  // for the halt and the unlink; its loop; then halts every focuser that is
  // linked or moving, each on its own thread and all at once.
  void Serve(ServedProtocol& protocol);

 private:
  void HaltAll();

  CommandContext& m_Context;
  ServerHostOptions m_Options;
  ArmedStopSignals m_Armed;
  std::mutex m_LogMutex;
  std::unique_ptr<BoundedLog> m_ErrorLog;
  std::vector<std::unique_ptr<Served>> m_Focusers;
};

}  // namespace kavrel::cli
