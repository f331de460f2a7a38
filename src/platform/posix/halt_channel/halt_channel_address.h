// Where the holder of a serial port listens for halt requests from other
// kavrel processes: a UNIX socket named after the device's canonical path, in
// a directory only its user can enter ($XDG_RUNTIME_DIR/kavrel, else
// /run/kavrel for root or a service given that directory).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavrel {

// The device as every process names it: symbolic links (/dev/serial/by-id/...)
// resolved, so that two names of one device meet at one socket.
std::string CanonicalDevicePath(const std::string& devicePath);

// The socket's file name for a canonical device path: the leading "/" dropped,
// "/" written as "+", and "+", "%" and anything but letters, digits, ".", "_"
// and "-" as "%XX", so that no two devices share a name.
std::string HaltChannelName(const std::string& canonicalDevice);

// The directory this process serves its channels in; empty when it has none
// ($XDG_RUNTIME_DIR unset and not root).
std::optional<std::filesystem::path> HaltChannelDirectory();

// Where a holder with one of `holderUsers` may listen for `canonicalDevice`,
// in the order to try: this process's own directory, each holder's
// /run/user/UID/kavrel, /run/kavrel.
std::vector<std::filesystem::path> HaltChannelCandidates(const std::string& canonicalDevice,
                                                         const std::vector<uid_t>& holderUsers);

}  // namespace kavrel
