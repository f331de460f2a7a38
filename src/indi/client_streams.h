// The clients of the INDI devices one driver serves (one per focuser), each
// client with its own stream: bytes that arrive are read into messages, each
// goes to the device it names (a getProperties that names none to every
// device), and what the devices send goes out through the transport, to one
// client or to all. A client's malformed input never touches the others.
// Runs on the devices' one thread.
//
// No client can take a device from the others: once a client has a few
// driver calls in flight on a device its next messages for that device
// wait. Messages for another device go on meanwhile, so an abort on one
// focuser never waits behind the calls held up by another's silent
// controller. The transport stops reading a client (its input waits in the
// socket, not here) once nothing more of it could be delivered, or once a
// few messages wait for one device. What a device logs while it handles a
// client's message is a complaint about that client, and is logged a few
// times a second at most per client and kind; the rest are counted.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Calls one client may have in flight on a device before its next messages
// for that device wait.
inline constexpr int kMaxCallsInFlight = 4;
// Messages of one client that may wait for one device before the client is
// no longer read (with one device, the first that waits stops the reading).
inline constexpr std::size_t kMaxWaitingPerDevice = 4;
// Complaint lines logged per client and kind in any one second.
inline constexpr int kComplaintsPerSecond = 5;

class ClientStreams : public Outbox {
 public:
  using Log = std::function<void(const std::string&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ClientStreams(Transport& transport, StreamLimits limits = {}, Log log = {},
                         Clock clock = std::chrono::steady_clock::now);

  // One device more, each with a name of its own; all before the first
  // byte. The first also hears what names no device of these (and ignores
  // or logs it).
  void Attach(FocuserDevice& device);
  // The log to give a device: its complaints are limited here. Each line
  // starts with `prefix` (which device, where there are several).
  Log DeviceLog(std::string prefix = {});
  // For DriverCalls::TrackCalls: counts the calls made while a client's
  // message is handled against that client and that device.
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
  // One client's way to one device.
  struct Lane {
    std::deque<XmlElement> waiting;
    int inFlight = 0;
    bool delivering = false;
  };
  struct Client {
    std::unique_ptr<StreamReader> reader;
    std::vector<Lane> lanes;  // one per device, in the order attached
    bool paused = false;
    bool spokeUp = false;
    std::map<std::string, Complaints> complaints;
  };

  void Arrived(ClientId client, const XmlElement& message);
  // The devices (by index) `message` goes to; none when it names a device
  // not served here, which is then logged.
  std::vector<std::size_t> Recipients(ClientId client, const XmlElement& message);
  void Deliver(ClientId client, std::size_t lane, const XmlElement& message);
  void DeliverWaiting(ClientId client, std::size_t lane);
  // Pauses or resumes reading the client as its lanes now stand.
  void Pace(ClientId client);
  void CallFinished(ClientId client, std::size_t lane);
  void Logged(const std::string& line);
  void Complain(ClientId client, Client& state, std::string kind, const std::string& line);
  void ReportUnlogged(ClientId client, const std::string& kind, Complaints& complaints);
  void Write(ClientId client, const std::string& xml);

  Transport& m_Transport;
  StreamLimits m_Limits;
  Log m_Log;
  Clock m_Clock;
  std::vector<FocuserDevice*> m_Devices;
  std::map<ClientId, Client> m_Clients;
  // The client whose message (or refusal) a device is handling, the device,
  // and the message's kind.
  std::optional<ClientId> m_Handling;
  std::size_t m_HandlingLane = 0;
  std::string m_HandlingKind;
};

}  // namespace kavrel::indi
