// The kavrel program's host: each command run gets an event-loop apartment on
// a thread of its own and the POSIX services (serial device, TOML profile,
// port table) set up from --profile, --device and --focuser; a server's
// focuser also gets its simulator on a pseudo-terminal and its mark as
// served. The main thread waits and hands all driver work to the apartment.
#pragma once

#include <memory>

#include "cli/cli_host.h"

namespace kavrel::cli {

class ServerHaltChannels;

class PosixHost : public CliHost {
 public:
  // The serial receives of a command's platform end early once
  // `interruptDescriptor` is readable (-1: never); a server's platforms have
  // an interrupt of their own (CliPlatform::InterruptReceives).
  explicit PosixHost(int interruptDescriptor = -1) : m_InterruptDescriptor(interruptDescriptor) {}
  std::unique_ptr<CliPlatform> OpenPlatform(const GlobalOptions& options) override;
  std::unique_ptr<CliPlatform> OpenServedPlatform(const GlobalOptions& options,
                                                  const std::string& focuserName,
                                                  const ServedPlatformOptions& served) override;
  std::vector<std::string> FocuserNames(const GlobalOptions& options) override;
  std::string StoredFocuserName(const GlobalOptions& options, const std::string& typed) override;
  std::optional<DeviceOwner> OwnerOf(const std::string& devicePath) override;
  std::vector<DeviceListEntry> SerialDevicesPresent() override;
  std::optional<HolderHaltReply> AskHolderToHalt(const std::string& devicePath) override;
  std::vector<PortHolder> PortHolders(const std::string& devicePath) override;

 private:
  int m_InterruptDescriptor = -1;
  // Shared by the focusers of one server while any of them is open.
  std::weak_ptr<ServerHaltChannels> m_ServerHaltChannels;
};

}  // namespace kavrel::cli
