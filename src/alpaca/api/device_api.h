// The Alpaca focuser device API (/api/v1/focuser/0/<member>), Focuser
// interface version 4: each member is one row of a table that reads its
// parameters on the HTTP event thread and says where it runs. Members that
// need no controller (the device's texts, Connected, Connecting, Action and
// the raw commands) answer at once on that thread; members that only read
// state the driver holds (IsMoving, Absolute, MaxStep, MaxIncrement,
// TempComp..., Position while a move runs) answer from the state it last
// published, never behind a serial transaction; the others run on its
// apartment, posted there and answered back by their deadline at the latest;
// the asynchronous Connect and Disconnect are queued and answer at once.
//
// Connections are counted per client (ClientIdTable). Device members
// answer NotConnected while no client is connected. A failure that escapes a
// motion tick reaches each client connected at the time once, on its next
// device member other than Halt; a failure of the serial port itself (a
// vanished device) unlinks the driver, so Connected reads False until a
// client connects again. A client that sends nothing for the idle limit is
// dropped as if it had disconnected. The COM server keeps the driver's own
// behaviour.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alpaca/api/client_id_table.h"
#include "alpaca/api/parameters.h"
#include "alpaca/api/reply.h"
#include "driver/focuser.h"
#include "platform/apartment.h"
#include "platform/apartment_calls.h"
#include "platform/wait_clock.h"

namespace kavrel::alpaca {

inline constexpr int kInterfaceVersion = 4;
inline constexpr const char* kDeviceName = "Kavrel";
inline constexpr const char* kDeviceDescription =
    "Kavrel ASCOM Focuser driver for serial focus controllers";

struct ClientOptions {
  // A connected client that sends nothing for this long is dropped as if it
  // had disconnected; zero: clients stay until they disconnect.
  std::chrono::minutes idleLimit{10};
  // One line for each client dropped so, from the apartment.
  std::function<void(const std::string&)> notice;
};

class DeviceApi {
 public:
  // Calls `focuser` through a caller group of its own on `queue`, the one
  // queue to the Focuser's apartment. Takes over the apartment's error sink
  // (motion tick failures) until destroyed.
  DeviceApi(ApartmentQueue& queue, Focuser& focuser,
            WaitClock& clock = ApartmentCalls::SteadyClock(), ClientOptions clients = {});
  ~DeviceApi();
  DeviceApi(const DeviceApi&) = delete;
  DeviceApi& operator=(const DeviceApi&) = delete;

  using Answer = std::function<void(HttpReply)>;
  // Answers once, on `caller`'s thread or here: 404 for a member that does
  // not exist, 405 for the wrong method, 400 for a missing or unreadable
  // parameter, else 200 with the Alpaca body. A member that goes to the
  // driver's thread is answered by `arrived` + the call limit at the latest.
  void Handle(HttpMethod method, std::string_view member, const AlpacaParameters& parameters,
              uint32_t serverTransactionId, std::chrono::microseconds arrived,
              CallerExecutor& caller, Answer answer);
  // The methods `member` takes ("GET", "PUT" or "GET, PUT"); empty when there
  // is no such member.
  std::string_view AllowedMethods(std::string_view member) const;
  // Callers of this API waiting for the apartment are answered at once;
  // later calls that need it fail. Other front ends' calls go on.
  void Stop() { m_Calls.Stop(); }
  // True while any client is connected, without waiting for the apartment.
  bool AnyClientConnected() const { return m_State->clients.ConnectedCount() > 0; }
  // The ClientIDs that hold the link, without waiting for the apartment.
  std::vector<ClientKey> ConnectedClients() const { return m_State->clients.ConnectedClients(); }
  // Disconnects every client and unlinks the driver, on the apartment by
  // `arrived` + the call limit; answers with who was connected.
  void DisconnectAllClients(std::chrono::microseconds arrived, CallerExecutor& caller,
                            std::function<void(CallOutcome<std::vector<ClientKey>>)> answer);
  std::chrono::minutes ClientIdleLimit() const { return m_ClientIdleLimit; }
  // The server's caller group, for its other parts (the setup page).
  ApartmentCalls& Calls() { return m_Calls; }

  // What the apartment's work shares with this object; it outlives it.
  struct State {
    State(Apartment& apartment, Focuser& focuser, std::function<void(const std::string&)> notice)
        : apartment(apartment), focuser(focuser), clients(std::move(notice)) {}
    Apartment& apartment;
    Focuser& focuser;
    ClientIdTable clients;
  };

 private:
  Apartment& m_Apartment;
  std::shared_ptr<State> m_State;
  ApartmentCalls m_Calls;
  std::chrono::minutes m_ClientIdleLimit;
  // Drops the idle clients, on the apartment.
  std::unique_ptr<HelperTimer> m_IdleSweep;
};

std::string DriverInfo();
std::string DriverVersion();

}  // namespace kavrel::alpaca
