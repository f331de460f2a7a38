// Where the device's messages go: to the one client that asked (a reply to
// getProperties) or to every client (every set, def, delProperty and
// message the device sends of its own accord). Each message is one complete
// XML element.
#pragma once

#include <cstdint>
#include <string>

namespace kavrel::indi {

using ClientId = uint64_t;

class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual void Send(ClientId client, const std::string& xml) = 0;
  virtual void Broadcast(const std::string& xml) = 0;
};

}  // namespace kavrel::indi
