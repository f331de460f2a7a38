#include "alpaca/device_api.h"

#include <functional>
#include <optional>
#include <vector>

#include "driver/errors.h"

namespace kavrel::alpaca {

namespace {

// The call a member makes once its parameters are read: runs on the apartment.
using Call = std::function<std::optional<Json>(Focuser&)>;
// Reads the parameters (on the HTTP thread) and returns the call.
using Bind = std::function<Call(const AlpacaParameters&)>;

struct Member {
  std::string_view name;
  HttpMethod method;
  bool needsLink;
  Bind bind;
};

// A member without parameters.
template <class Function>
Bind Plain(Function function) {
  return [function](const AlpacaParameters&) -> Call {
    return [function](Focuser& focuser) -> std::optional<Json> { return function(focuser); };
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

const std::vector<Member>& Members() {
  using enum HttpMethod;
  static const std::vector<Member> members{
      {"connected", Get, false, Plain([](Focuser& f) -> Json { return f.Link(); })},
      {"connected", Put, false,
       [](const AlpacaParameters& p) -> Call {
         const bool connected = p.RequiredBool("Connected");
         return [connected](Focuser& f) {
           f.Link(connected);
           return NoValue();
         };
       }},
      {"description", Get, false, Plain([](Focuser&) -> Json { return kDeviceDescription; })},
      {"driverinfo", Get, false, Plain([](Focuser&) -> Json { return DriverInfo(); })},
      {"driverversion", Get, false, Plain([](Focuser&) -> Json { return DriverVersion(); })},
      {"interfaceversion", Get, false, Plain([](Focuser&) -> Json { return kInterfaceVersion; })},
      {"name", Get, false, Plain([](Focuser&) -> Json { return kDeviceName; })},
      {"supportedactions", Get, false, Plain([](Focuser&) -> Json { return Json::array(); })},
      {"action", Put, false,
       [](const AlpacaParameters& p) -> Call {
         const std::string action = p.RequiredText("Action");
         p.RequiredText("Parameters");
         return [action](Focuser&) -> std::optional<Json> {
           throw AlpacaFailure{{codes::kActionNotImplemented,
                                "Action " + action + " is not implemented by this driver."}};
         };
       }},
      {"commandblind", Put, false,
       [](const AlpacaParameters& p) -> Call {
         p.RequiredText("Command");
         p.RequiredBool("Raw");
         return
             [](Focuser&) -> std::optional<Json> { throw NotImplementedCommand("CommandBlind"); };
       }},
      {"commandbool", Put, false,
       [](const AlpacaParameters& p) -> Call {
         p.RequiredText("Command");
         p.RequiredBool("Raw");
         return [](Focuser&) -> std::optional<Json> { throw NotImplementedCommand("CommandBool"); };
       }},
      {"commandstring", Put, false,
       [](const AlpacaParameters& p) -> Call {
         p.RequiredText("Command");
         p.RequiredBool("Raw");
         return
             [](Focuser&) -> std::optional<Json> { throw NotImplementedCommand("CommandString"); };
       }},
      {"absolute", Get, true, Plain([](Focuser& f) -> Json { return f.Absolute(); })},
      {"ismoving", Get, true, Plain([](Focuser& f) -> Json { return f.IsMoving(); })},
      {"maxincrement", Get, true, Plain([](Focuser& f) -> Json { return f.MaxIncrement(); })},
      {"maxstep", Get, true, Plain([](Focuser& f) -> Json { return f.MaxStep(); })},
      {"position", Get, true, Plain([](Focuser& f) -> Json { return f.position(); })},
      {"stepsize", Get, true, Plain([](Focuser& f) -> Json { return f.StepSize(); })},
      {"tempcomp", Get, true, Plain([](Focuser& f) -> Json { return f.TempComp(); })},
      {"tempcomp", Put, true,
       [](const AlpacaParameters& p) -> Call {
         const bool tempComp = p.RequiredBool("TempComp");
         return [tempComp](Focuser& f) {
           f.TempComp(tempComp);
           return NoValue();
         };
       }},
      {"tempcompavailable", Get, true,
       Plain([](Focuser& f) -> Json { return f.TempCompAvailable(); })},
      {"temperature", Get, true, Plain([](Focuser& f) -> Json { return f.Temperature(); })},
      {"halt", Put, true, Plain([](Focuser& f) {
         f.Halt();
         return NoValue();
       })},
      {"move", Put, true,
       [](const AlpacaParameters& p) -> Call {
         const int32_t position = p.RequiredInt32("Position");
         return [position](Focuser& f) {
           f.Move(position);
           return NoValue();
         };
       }},
  };
  return members;
}

}  // namespace

std::string DriverVersion() {
  return std::to_string(KAVREL_VERSION_MAJOR) + "." + std::to_string(KAVREL_VERSION_MINOR);
}

std::string DriverInfo() {
  return std::string(kDeviceDescription) + ", version " + DriverVersion() + "." +
         std::to_string(KAVREL_VERSION_REVISION) + ", served over ASCOM Alpaca";
}

HttpReply DeviceApi::Handle(HttpMethod method, std::string_view member,
                            const AlpacaParameters& parameters, uint32_t serverTransactionId) {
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
      return TextReply(405, "Member " + std::string(member) + " does not take this HTTP method");
    }
    return TextReply(404, "No such member: " + std::string(member));
  }

  const Transaction transaction{parameters.ClientTransactionId(), serverTransactionId};
  Call call;
  try {
    call = found->bind(parameters);
  } catch (const ParameterError& error) {
    return TextReply(400, error.what());
  }
  try {
    const bool needsLink = found->needsLink;
    std::optional<Json> value = Invoke(m_Apartment, [this, &call, needsLink]() {
      if (needsLink && !m_Focuser.Link()) {
        throw AlpacaFailure{NotConnected()};
      }
      return call(m_Focuser);
    });
    return AlpacaValueReply(value, transaction);
  } catch (const AlpacaFailure& failure) {
    return AlpacaErrorReply(failure.error, transaction);
  } catch (...) {
    return AlpacaErrorReply(ToAlpacaError(ToDriverError(std::current_exception())), transaction);
  }
}

}  // namespace kavrel::alpaca
