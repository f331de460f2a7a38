#include "alpaca/api/device_api.h"

#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include "alpaca/api/device_state.h"
#include "errors/errors.h"

namespace kavrel::alpaca {

namespace {

using State = DeviceApi::State;

constexpr std::chrono::seconds kIdleSweepInterval{15};

// The call a member makes once its parameters are read.
using Call = std::function<std::optional<Json>(State&, ClientKey)>;
// Reads the parameters (on the HTTP event thread) and returns the call.
using Bind = std::function<Call(const AlpacaParameters&)>;

enum class Where {
  EventThread,  // on the HTTP event thread: needs neither the driver nor its thread
  Apartment,    // on the driver's thread, answered by the deadline at the latest
  Background,   // queued on the driver's thread; the caller does not wait
};

// Answers a member from the state the driver last published, when it can
// (none: the member goes to the driver's thread).
using FromSnapshot = std::function<std::optional<Json>(const DriverSnapshot&)>;

struct Member {
  std::string_view name;
  HttpMethod method;
  Where where;
  bool needsLink = false;
  // Answers a motion failure the client has not heard yet instead of running.
  bool hearsMotionFailure = false;
  Bind bind;
  FromSnapshot fromSnapshot = {};
  // Runs before every other call still queued for the driver's thread.
  bool urgent = false;
};

template <class Value>
FromSnapshot Always(Value DriverSnapshot::*field) {
  return [field](const DriverSnapshot& snapshot) -> std::optional<Json> { return snapshot.*field; };
}

// A member without parameters.
template <class Function>
Bind Plain(Function function) {
  return [function](const AlpacaParameters&) -> Call {
    return [function](State& state, ClientKey client) -> std::optional<Json> {
      if constexpr (std::is_invocable_v<Function, Focuser&>) {
        (void)client;
        return function(state.focuser);
      } else {
        return function(state, client);
      }
    };
  };
}

std::optional<Json> NoValue() { return std::nullopt; }

// An answer that is the server's own rather than the driver's.
struct AlpacaFailure {
  AlpacaError error;
};

DriverError NotImplementedCommand(std::string_view member) {
  return DriverError(errors::kNotImplemented, errors::kComponentSource,
                     "Method " + std::string(member) +
                         " is not implemented: this driver offers no raw protocol access.");
}

// The serial port itself failed (the device vanished, or cannot be read or
// written): a timeout is not this. The driver is unlinked so that a client's
// next Connect opens the port afresh.
void AfterFailure(State& state, const DriverError& error) {
  if (error.Number() != errors::kSerialFailure) return;
  if (state.focuser.Link()) {
    try {
      state.focuser.Link(false);
    } catch (...) {
      // The port is closed whatever the unlink reports.
    }
  }
  state.clients.DriverUnlinked();
}

Bind Connection(bool connect) {
  return Plain([connect](State& state, ClientKey client) -> std::optional<Json> {
    if (connect) {
      state.clients.Connect(client, state.focuser, state.apartment.Now());
    } else {
      state.clients.Disconnect(client, state.focuser);
    }
    return NoValue();
  });
}

Bind RawCommand(std::string_view member) {
  return [member](const AlpacaParameters& p) -> Call {
    p.RequiredText("Command");
    p.RequiredBool("Raw");
    return
        [member](State&, ClientKey) -> std::optional<Json> { throw NotImplementedCommand(member); };
  };
}

const std::vector<Member>& Members() {
  using enum HttpMethod;
  using enum Where;
  static const std::vector<Member> members{
      {"connected", Get, EventThread, false, false,
       Plain([](State& s, ClientKey c) -> Json { return s.clients.Connected(c); })},
      {"connected", Put, Apartment, false, false,
       [](const AlpacaParameters& p) -> Call {
         return Connection(p.RequiredBool("Connected"))(p);
       }},
      {"connect", Put, Background, false, false, Connection(true)},
      {"disconnect", Put, Background, false, false, Connection(false)},
      {"connecting", Get, EventThread, false, false, Plain([](State& s, ClientKey c) -> Json {
         // A failed Connect or Disconnect is reported here, once.
         if (std::optional<DriverError> failure = s.clients.TakeAsyncFailure(c)) throw *failure;
         return s.clients.Connecting(c);
       })},
      {"description", Get, EventThread, false, false,
       Plain([](Focuser&) -> Json { return kDeviceDescription; })},
      {"driverinfo", Get, EventThread, false, false,
       Plain([](Focuser&) -> Json { return DriverInfo(); })},
      {"driverversion", Get, EventThread, false, false,
       Plain([](Focuser&) -> Json { return DriverVersion(); })},
      {"interfaceversion", Get, EventThread, false, false,
       Plain([](Focuser&) -> Json { return kInterfaceVersion; })},
      {"name", Get, EventThread, false, false, Plain([](Focuser&) -> Json { return kDeviceName; })},
      {"supportedactions", Get, EventThread, false, false,
       Plain([](Focuser&) -> Json { return Json::array(); })},
      {"action", Put, EventThread, false, false,
       [](const AlpacaParameters& p) -> Call {
         const std::string action = p.RequiredText("Action");
         p.RequiredText("Parameters");
         return [action](State&, ClientKey) -> std::optional<Json> {
           throw AlpacaFailure{{codes::kActionNotImplemented,
                                "Action " + action + " is not implemented by this driver."}};
         };
       }},
      {"commandblind", Put, EventThread, false, false, RawCommand("CommandBlind")},
      {"commandbool", Put, EventThread, false, false, RawCommand("CommandBool")},
      {"commandstring", Put, EventThread, false, false, RawCommand("CommandString")},
      {"absolute", Get, Apartment, true, true,
       Plain([](Focuser& f) -> Json { return f.Absolute(); }), Always(&DriverSnapshot::absolute)},
      // A best-effort list: a value it cannot read is left out, and its
      // failure reaches the clients as a motion failure does.
      {"devicestate", Get, Apartment, true, false, Plain([](State& s, ClientKey) -> Json {
         return DeviceStateValue(s.focuser, std::chrono::system_clock::now(),
                                 [&s](const DriverError& error) {
                                   s.clients.RecordMotionFailure(error);
                                   AfterFailure(s, error);
                                 });
       })},
      {"ismoving", Get, Apartment, true, true,
       Plain([](Focuser& f) -> Json { return f.IsMoving(); }), Always(&DriverSnapshot::moving)},
      {"maxincrement", Get, Apartment, true, true,
       Plain([](Focuser& f) -> Json { return f.MaxIncrement(); }),
       Always(&DriverSnapshot::maxIncrement)},
      {"maxstep", Get, Apartment, true, true, Plain([](Focuser& f) -> Json { return f.MaxStep(); }),
       Always(&DriverSnapshot::maxStep)},
      // While a move runs the driver answers with the position it holds;
      // otherwise it asks the controller.
      {"position", Get, Apartment, true, true,
       Plain([](Focuser& f) -> Json { return f.position(); }),
       [](const DriverSnapshot& s) -> std::optional<Json> {
         if (s.moving && s.absolute) return s.position;
         return std::nullopt;
       }},
      {"stepsize", Get, Apartment, true, true,
       Plain([](Focuser& f) -> Json { return f.StepSize(); })},
      {"tempcomp", Get, Apartment, true, true,
       Plain([](Focuser& f) -> Json { return f.TempComp(); }), Always(&DriverSnapshot::tempComp)},
      {"tempcomp", Put, Apartment, true, true,
       [](const AlpacaParameters& p) -> Call {
         const bool tempComp = p.RequiredBool("TempComp");
         return Plain([tempComp](Focuser& f) {
           f.TempComp(tempComp);
           return NoValue();
         })(p);
       }},
      {"tempcompavailable", Get, Apartment, true, true,
       Plain([](Focuser& f) -> Json { return f.TempCompAvailable(); }),
       Always(&DriverSnapshot::tempCompAvailable)},
      {"temperature", Get, Apartment, true, true,
       Plain([](Focuser& f) -> Json { return f.Temperature(); })},
      // Halt always goes through: a client stopping the motor must not be
      // answered with an older failure instead.
      {"halt",
       Put,
       Apartment,
       true,
       false,
       Plain([](Focuser& f) {
         f.Halt();
         return NoValue();
       }),
       {},
       true},
      {"move", Put, Apartment, true, true,
       [](const AlpacaParameters& p) -> Call {
         const int32_t position = p.RequiredInt32("Position");
         return Plain([position](Focuser& f) {
           f.Move(position);
           return NoValue();
         })(p);
       }},
  };
  return members;
}

// The Alpaca reply to a failure: the server's own answer, or the driver's
// error translated.
HttpReply FailureReply(std::exception_ptr error, const Transaction& transaction) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const AlpacaFailure& failure) {
    return AlpacaErrorReply(failure.error, transaction);
  } catch (...) {
    return AlpacaErrorReply(ToAlpacaError(ToDriverError(std::current_exception())), transaction);
  }
}

HttpReply ReplyTo(CallOutcome<std::optional<Json>> outcome, const Transaction& transaction) {
  if (outcome.error) return FailureReply(std::move(outcome.error), transaction);
  return AlpacaValueReply(*outcome.value, transaction);
}

}  // namespace

std::string DriverVersion() {
  return std::to_string(KAVREL_VERSION_MAJOR) + "." + std::to_string(KAVREL_VERSION_MINOR);
}

std::string DriverInfo() {
  return std::string(kDeviceDescription) + ", version " + DriverVersion() + "." +
         std::to_string(KAVREL_VERSION_REVISION) + ", served over ASCOM Alpaca";
}

DeviceApi::DeviceApi(ApartmentQueue& queue, Focuser& focuser, WaitClock& clock,
                     ClientOptions clients)
    : m_Apartment(queue.GetApartment()),
      m_State(std::make_shared<State>(m_Apartment, focuser, std::move(clients.notice))),
      m_Calls(queue, clock),
      m_ClientIdleLimit(clients.idleLimit) {
  if (clients.idleLimit.count() > 0) {
    // Often enough that a client is dropped soon after its time is up.
    const std::chrono::milliseconds sweep =
        std::min<std::chrono::milliseconds>(clients.idleLimit, kIdleSweepInterval);
    std::weak_ptr<State> weakState = m_State;
    const std::chrono::microseconds idleLimit = clients.idleLimit;
    // Made from this thread: timers may be created and set from any thread,
    // only their ticks run on the apartment.
    m_IdleSweep = m_Apartment.CreateTimer([weakState, idleLimit] {
      if (std::shared_ptr<State> state = weakState.lock()) {
        state->clients.DropIdle(state->apartment.Now(), idleLimit, state->focuser);
      }
    });
    m_IdleSweep->Interval(static_cast<int32_t>(sweep.count()));
    m_IdleSweep->Enabled(true);
  }
  // Runs on the apartment, after a tick failed.
  std::weak_ptr<State> weak = m_State;
  m_Apartment.SetErrorSink([weak](const DriverError& error) {
    std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    state->clients.RecordMotionFailure(error);
    AfterFailure(*state, error);
  });
}

DeviceApi::~DeviceApi() {
  m_IdleSweep.reset();
  m_Apartment.SetErrorSink({});
  m_Calls.Stop();
}

void DeviceApi::DisconnectAllClients(
    std::chrono::microseconds arrived, CallerExecutor& caller,
    std::function<void(CallOutcome<std::vector<ClientKey>>)> answer) {
  m_Calls.Call(
      arrived, caller,
      [state = m_State] {
        try {
          return state->clients.DisconnectAll(state->focuser);
        } catch (const DriverError& error) {
          AfterFailure(*state, error);
          throw;
        }
      },
      std::move(answer));
}

std::string_view DeviceApi::AllowedMethods(std::string_view member) const {
  bool get = false;
  bool put = false;
  for (const Member& candidate : Members()) {
    if (candidate.name != member) continue;
    (candidate.method == HttpMethod::Get ? get : put) = true;
  }
  if (get && put) return "GET, PUT";
  if (get) return "GET";
  if (put) return "PUT";
  return {};
}

void DeviceApi::Handle(HttpMethod method, std::string_view member,
                       const AlpacaParameters& parameters, uint32_t serverTransactionId,
                       std::chrono::microseconds arrived, CallerExecutor& caller, Answer answer) {
  const Member* found = nullptr;
  bool otherMethod = false;
  for (const Member& candidate : Members()) {
    if (candidate.name != member) continue;
    if (candidate.method == method) {
      found = &candidate;
      break;
    }
    otherMethod = true;
  }
  if (found == nullptr) {
    if (otherMethod) {
      HttpReply reply =
          TextReply(405, "Member " + std::string(member) + " does not take this HTTP method");
      reply.headers.emplace_back("Allow", std::string(AllowedMethods(member)));
      return answer(std::move(reply));
    }
    return answer(TextReply(404, "No such member: " + std::string(member)));
  }

  const Transaction transaction{parameters.ClientTransactionId(), serverTransactionId};
  const ClientKey client = parameters.ClientId();
  m_State->clients.Heard(client, m_Apartment.Now());
  Call call;
  try {
    call = found->bind(parameters);
  } catch (const ParameterError& error) {
    return answer(TextReply(400, error.what()));
  }
  ClientIdTable& clients = m_State->clients;
  try {
    std::optional<Json> value;
    switch (found->where) {
      case Where::EventThread:
        value = call(*m_State, client);
        break;
      case Where::Background: {
        clients.BeginAsync(client);
        try {
          m_Calls.Post([state = m_State, call, client] {
            std::optional<DriverError> failure;
            try {
              call(*state, client);
            } catch (...) {
              failure = ToDriverError(std::current_exception());
              AfterFailure(*state, *failure);
            }
            state->clients.EndAsync(client, failure);
          });
        } catch (...) {
          clients.EndAsync(client, std::nullopt);
          throw;
        }
        break;
      }
      case Where::Apartment: {
        if (found->hearsMotionFailure) {
          if (std::optional<DriverError> failure = clients.TakeMotionFailure(client)) {
            throw *failure;
          }
        }
        const bool needsLink = found->needsLink;
        if (needsLink && clients.ConnectedCount() == 0) throw AlpacaFailure{NotConnected()};
        if (found->fromSnapshot) {
          const DriverSnapshot snapshot = m_State->focuser.Published().Read();
          if (needsLink && !snapshot.linked) throw AlpacaFailure{NotConnected()};
          if (std::optional<Json> known = found->fromSnapshot(snapshot)) {
            value = std::move(known);
            break;
          }
        }
        m_Calls.Call(
            arrived, caller,
            [state = m_State, call, client, needsLink] {
              if (needsLink && !state->focuser.Link()) throw AlpacaFailure{NotConnected()};
              try {
                return call(*state, client);
              } catch (const DriverError& error) {
                AfterFailure(*state, error);
                throw;
              }
            },
            [answer, transaction](CallOutcome<std::optional<Json>> outcome) {
              answer(ReplyTo(std::move(outcome), transaction));
            },
            found->urgent ? ApartmentCalls::Urgency::Urgent : ApartmentCalls::Urgency::Normal);
        return;
      }
    }
    answer(AlpacaValueReply(value, transaction));
  } catch (...) {
    answer(FailureReply(std::current_exception(), transaction));
  }
}

}  // namespace kavrel::alpaca
