// The clients of one INDI device, each with its own stream: bytes that
// arrive are read into messages for the device, and what the device sends
// goes out through the transport, to one client or to all. A client's
// malformed input never touches the others. Runs on the device's thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "indi/focuser_device.h"
#include "indi/outbox.h"
#include "indi/stream_reader.h"

namespace kavrel::indi {

// What carries bytes to and from clients (a TCP server, standard I/O). Write
// never calls back into ClientStreams: a client found gone is reported later,
// through Closed.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void Write(ClientId client, const std::string& bytes) = 0;
};

class ClientStreams : public Outbox {
 public:
  ClientStreams(Transport& transport, StreamLimits limits = {});

  // The device that reads the clients' messages; set before the first byte.
  void Attach(FocuserDevice& device) { m_Device = &device; }

  void Opened(ClientId client);
  void Received(ClientId client, std::string_view bytes);
  void Closed(ClientId client);
  std::size_t Count() const { return m_Readers.size(); }

  void Send(ClientId client, const std::string& xml) override;
  void Broadcast(const std::string& xml) override;

 private:
  Transport& m_Transport;
  StreamLimits m_Limits;
  FocuserDevice* m_Device = nullptr;
  std::map<ClientId, std::unique_ptr<StreamReader>> m_Readers;
};

}  // namespace kavrel::indi
