// The serial devices a setup form offers for a COM port number, where the
// platform names its ports by device path (POSIX): the devices present, the
// device a port number opens now and why, and storing a choice in the port
// table. Platforms whose ports are COM1..COM8 themselves offer none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavrel {

struct DeviceListEntry {
  std::string path;
  // What a person recognises it by: the /dev/serial/by-id name, else the path.
  std::string name;
};

// The device a port number opens and how it was chosen ("given with --device",
// "the port table's entry for COM Port n", "the default for COM Port n").
struct ResolvedDevice {
  std::string path;
  std::string origin;
  // The run names its device itself (--device, a simulator): a pick in the
  // port table changes nothing until a run without it.
  bool namedForRun = false;
};

class SerialDeviceChoices {
 public:
  virtual ~SerialDeviceChoices() = default;
  virtual std::vector<DeviceListEntry> List() const = 0;
  // Whether a device exists at `path`, listed or not (a pseudo-terminal, a
  // node under another name): a port table entry outside the list is then
  // not called absent.
  virtual bool Exists(const std::string& path) const = 0;
  virtual ResolvedDevice InEffect(int16_t portNumber) const = 0;
  // The port table's entry for the number, whatever --device says in this run.
  virtual std::optional<std::string> TableEntry(int16_t portNumber) const = 0;
  // Maps the port number to `path` in the port table (as `kavrel config port`).
  virtual void Choose(int16_t portNumber, const std::string& path) = 0;
};

}  // namespace kavrel
