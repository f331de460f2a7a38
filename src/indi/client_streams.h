// The clients of one INDI device, each with its own stream: bytes that
// arrive are read into messages for the device, and what the device sends
// goes out through the transport, to one client or to all. A client's
// malformed input never touches the others. Runs on the device's thread.
//
// No client can take the device from the others: once a client has a few
// driver calls in flight its next messages wait, and the transport stops
// reading from it until they are answered (its input waits in the socket,
// not here). What the device logs while it handles a client's message is a
// complaint about that client, and is logged a few times a second at most
// per client and kind; the rest are counted.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "indi/driver_calls.h"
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
  // A set of `property`; an interim one (Busy) may give way to a newer set of
  // the same property while it waits to go out.
  virtual void WriteUpdate(ClientId client, const std::string& bytes, const std::string& property,
                           bool interim) {
    (void)property;
    (void)interim;
    Write(client, bytes);
  }
  virtual void PauseReading(ClientId) {}
  virtual void ResumeReading(ClientId) {}
};

// Calls one client may have in flight before its next messages wait.
inline constexpr int kMaxCallsInFlight = 4;
// Complaint lines logged per client and kind in any one second.
inline constexpr int kComplaintsPerSecond = 5;

class ClientStreams : public Outbox {
 public:
  using Log = std::function<void(const std::string&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ClientStreams(Transport& transport, StreamLimits limits = {}, Log log = {},
                         Clock clock = std::chrono::steady_clock::now);

  // The device that reads the clients' messages; set before the first byte.
  void Attach(FocuserDevice& device) { m_Device = &device; }
  // The log to give the device: its complaints are limited here.
  Log DeviceLog();
  // For DriverCalls::TrackCalls: counts the calls made while a client's
  // message is handled against that client.
  DriverCalls::CallTracker CallTracker();

  void Opened(ClientId client);
  void Received(ClientId client, std::string_view bytes);
  void Closed(ClientId client);
  std::size_t Count() const { return m_Clients.size(); }
  bool MidMessage(ClientId client) const;
  // The client has sent at least one whole message.
  bool SpokeUp(ClientId client) const;

  void Send(ClientId client, const std::string& xml) override;
  void Broadcast(const std::string& xml) override;

 private:
  struct Complaints {
    std::chrono::steady_clock::time_point windowStart{};
    int logged = 0;
    uint64_t unlogged = 0;
  };
  struct Client {
    std::unique_ptr<StreamReader> reader;
    std::deque<XmlElement> waiting;
    int inFlight = 0;
    bool paused = false;
    bool delivering = false;
    bool spokeUp = false;
    std::map<std::string, Complaints> complaints;
  };

  void Arrived(ClientId client, const XmlElement& message);
  void Deliver(ClientId client, const XmlElement& message);
  void DeliverWaiting(ClientId client);
  void CallFinished(ClientId client);
  void Logged(const std::string& line);
  void Complain(ClientId client, Client& state, std::string kind, const std::string& line);
  void ReportUnlogged(ClientId client, const std::string& kind, Complaints& complaints);
  void Write(ClientId client, const std::string& xml);

  Transport& m_Transport;
  StreamLimits m_Limits;
  Log m_Log;
  Clock m_Clock;
  FocuserDevice* m_Device = nullptr;
  std::map<ClientId, Client> m_Clients;
  // The client whose message (or refusal) the device is handling, and its kind.
  std::optional<ClientId> m_Handling;
  std::string m_HandlingKind;
};

}  // namespace kavrel::indi
