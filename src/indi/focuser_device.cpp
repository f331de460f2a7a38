#include "indi/focuser_device.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <variant>

#include "indi/member_values.h"
#include "indi/standard_names.h"
#include "indi/timestamp.h"
#include "indi/xml_writer.h"
#include "motion/motion_intervals.h"

namespace kavrel::indi {
namespace {

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The member a client switched On, or nullptr when it switched none on.
const MemberValue* SwitchedOn(const std::vector<MemberValue>& values) {
  for (const MemberValue& value : values) {
    if (value.on) return &value;
  }
  return nullptr;
}

const MemberValue* Value(const std::vector<MemberValue>& values, std::string_view name) {
  for (const MemberValue& value : values) {
    if (value.name == name) return &value;
  }
  return nullptr;
}

}  // namespace

FocuserDevice::FocuserDevice(DeviceOptions options, DriverCalls& calls, PlatformServices& services,
                             Outbox& outbox, Clock clock, Log log)
    : m_Options(std::move(options)),
      m_Calls(calls),
      m_Services(services),
      m_Outbox(outbox),
      m_Clock(std::move(clock)),
      m_Log(std::move(log)),
      m_DriverInfo(DriverInfoVector(m_Options.info)),
      m_Debug(DebugVector()),
      m_PollingPeriod(PollingPeriodVector(motion::kPollInterval)) {}

FocuserDevice::~FocuserDevice() {
  if (m_Options.wireTrace) m_Options.wireTrace->Route({});
}

void FocuserDevice::Start() {
  m_Calls.OnDriverFailure([this](const Outcome& outcome) { DriverFailed(outcome); });
  if (m_Options.wireTrace) {
    m_Options.wireTrace->Route(
        [this](const std::string& line) { m_Calls.Relay([this, line] { DebugLine(line); }); });
  }
  m_Arrived = m_Calls.Now();
  if (m_Options.settings) {
    m_Settings.texts = *m_Options.settings;
    m_Settings.vectors = SettingVectors(m_Settings.texts);
  } else {
    ReadSettings();
  }
  if (m_Options.port) {
    ShowPort(*m_Options.port);
  } else {
    ReadPort();
  }
}

void FocuserDevice::Receive(ClientId client, const XmlElement& message) {
  m_Arrived = m_Calls.Now();
  const std::string& element = message.name;
  if (element == "getProperties") {
    GetProperties(client, message);
  } else if (const std::optional<VectorKind> kind = KindOfNewVector(element)) {
    NewVector(client, message, *kind);
  } else if (element == "enableBLOB" || element == "pingRequest" || element == "pingReply") {
    // No BLOBs here, and a ping needs no answer from a driver.
  } else if (StartsWith(element, "set") || StartsWith(element, "def") || element == "delProperty" ||
             element == "message" || element == "newBLOBVector") {
    // Other devices' traffic, as indiserver forwards it to snooping drivers.
  } else {
    m_Log("client " + std::to_string(client) + ": ignored an unknown element <" + element + ">");
  }
}

void FocuserDevice::Refused(ClientId client, const std::string& reason) {
  m_Log("client " + std::to_string(client) + ": ignored " + reason);
}

void FocuserDevice::ClientGone(ClientId client) {
  m_Clients.erase(client);
  m_Log("client " + std::to_string(client) + " has gone" +
        (m_Moves.accepted.empty() ? ""
                                  : "; the move goes on, and its end goes to the other clients"));
}

void FocuserDevice::NewVector(ClientId client, const XmlElement& message, VectorKind kind) {
  const std::string* device = message.Attribute("device");
  if (!device || *device != m_Options.name) {
    m_Log("client " + std::to_string(client) + ": ignored <" + message.name + "> for device \"" +
          (device ? *device : std::string()) + "\"; this device is \"" + m_Options.name + "\"");
    return;
  }
  const std::string* name = message.Attribute("name");
  if (!name) {
    RefuseToClient(client, "<" + message.name + "> names no property");
    return;
  }
  PropertyVector* property = Find(*name);
  if (!property) {
    RefuseToClient(client, m_Options.name + " has no property " + *name +
                               (m_Link.linked ? "" : " while disconnected"));
    return;
  }
  if (property->kind != kind) {
    Refuse(client, *property,
           *name + " is a " + VectorElementName("", property->kind) + ", not a " +
               VectorElementName("", kind) + "; send a " +
               VectorElementName("new", property->kind) + ".");
    return;
  }
  if (property->permission == Permission::ReadOnly) {
    Refuse(client, *property, *name + " is read-only: it reports the driver's state.");
    return;
  }
  auto values = ReadMemberValues(message, *property);
  if (const Refusal* refusal = std::get_if<Refusal>(&values)) {
    Refuse(client, *property, refusal->reason);
    return;
  }
  Apply(client, *property, std::get<std::vector<MemberValue>>(values));
}

const std::vector<FocuserDevice::Route>& FocuserDevice::Routes() {
  // A one-member number: its value goes to `set`.
  const auto number = [](void (FocuserDevice::*set)(ClientId, double), const char* member) {
    return [set, member](FocuserDevice& device, ClientId client, PropertyVector&,
                         const Values& values) {
      (device.*set)(client, Value(values, member)->number);
    };
  };
  // A OneOfMany of two: whether `member` is the one On goes to `set`.
  const auto either = [](void (FocuserDevice::*set)(bool), const char* member) {
    return [set, member](FocuserDevice& device, ClientId, PropertyVector&, const Values& values) {
      (device.*set)(SwitchedOn(values)->name == member);
    };
  };
  // A button (AtMostOne): the member pressed goes to `press`; none pressed
  // changes nothing, and the sender sees it as it stands.
  const auto button = [](std::function<void(FocuserDevice&, ClientId, const std::string&)> press) {
    return [press](FocuserDevice& device, ClientId client, PropertyVector& property,
                   const Values& values) {
      if (const MemberValue* on = SwitchedOn(values)) {
        press(device, client, on->name);
      } else {
        device.Publish(property);
      }
    };
  };
  static const std::vector<Route> routes{
      {names::kConnection, either(&FocuserDevice::Connection, names::kConnect)},
      {names::kDevicePort,
       [](FocuserDevice& device, ClientId client, PropertyVector&, const Values& values) {
         device.SetPort(client, values.front().text);
       }},
      {names::kConfigProcess, button(std::mem_fn(&FocuserDevice::ConfigProcess))},
      {names::kDebug, either(&FocuserDevice::Debug, names::kDebugEnable)},
      {names::kFocusMotion, either(&FocuserDevice::FocusMotion, names::kFocusOutward)},
      {names::kAbortMotion,
       button([](FocuserDevice& device, ClientId, const std::string&) { device.Abort(); })},
      {names::kAbsolutePosition,
       number(&FocuserDevice::MoveAbsolute, names::kAbsolutePositionValue)},
      {names::kRelativePosition,
       number(&FocuserDevice::MoveRelative, names::kRelativePositionValue)},
      {names::kFocusTimer, number(&FocuserDevice::MoveTimed, names::kFocusTimerValue)},
      {names::kFocusMax, number(&FocuserDevice::SetFocusMax, names::kFocusMaxValue)},
      {names::kPresets, [](FocuserDevice& device, ClientId client, PropertyVector&,
                           const Values& values) { device.SetPresets(client, values); }},
      {names::kPresetGoto, button(std::mem_fn(&FocuserDevice::GotoPreset))},
  };
  return routes;
}

void FocuserDevice::Apply(ClientId client, PropertyVector& property, const Values& values) {
  const std::string& name = property.name;
  if (property.kind == VectorKind::Switch && property.rule != SwitchRule::AnyOfMany) {
    const auto on = std::count_if(values.begin(), values.end(),
                                  [](const MemberValue& value) { return value.on; });
    if (on > 1 || (on == 0 && property.rule == SwitchRule::OneOfMany)) {
      Refuse(client, property,
             name + ": " + std::to_string(on) + " members were On; one member must be On" +
                 (property.rule == SwitchRule::AtMostOne ? ", or none" : "") + ".");
      return;
    }
  }
  for (const Route& route : Routes()) {
    if (route.property == name) {
      route.handler(*this, client, property, values);
      return;
    }
  }
  if (const SettingProperty* setting = FindSettingProperty(name)) {
    SetSetting(client, *setting, values);
  }
}

void FocuserDevice::ChangeThroughDriver(const std::string& name, DriverCalls::Work work,
                                        Ending succeeded, Ending failed) {
  PropertyVector& property = *Find(name);
  property.state = PropertyState::Busy;
  Publish(property);
  m_Calls.Call(m_Arrived, std::move(work),
               [this, name, succeeded = std::move(succeeded),
                failed = std::move(failed)](const Outcome& outcome) {
                 if (!Find(name)) return;  // disconnected meanwhile
                 if (outcome.error) {
                   PropertyVector& property = *Find(name);
                   property.state = PropertyState::Alert;
                   Publish(property, failed(outcome) + Describe(outcome.error));
                   return;
                 }
                 // What succeeded shows may replace the property itself.
                 const std::string message = succeeded(outcome);
                 PropertyVector& property = *Find(name);
                 property.state = PropertyState::Ok;
                 Publish(property, message);
               });
}

void FocuserDevice::Debug(bool on) {
  m_Debug.Select(on ? names::kDebugEnable : names::kDebugDisable);
  m_Debug.state = PropertyState::Ok;
  if (!m_Options.wireTrace) {
    m_Debug.Select(names::kDebugDisable);
    m_Debug.state = PropertyState::Alert;
    Publish(m_Debug, "This server has no frame trace to show.");
    return;
  }
  m_Options.wireTrace->Enable(on);
  m_Log(std::string("debug: the frame trace is ") + (on ? "on" : "off"));
  Publish(m_Debug, on ? "Every frame to and from the controller follows as a debug message."
                      : "The frame trace is off.");
}

void FocuserDevice::DebugLine(const std::string& line) {
  if (!m_Debug.members[0].on) return;  // switched off while the line was on its way
  m_Log("debug: " + line);
  Tell("[DEBUG] " + line);
}

std::string FocuserDevice::Now() const { return IndiTimestamp(m_Clock()); }

std::string FocuserDevice::Describe(const DriverError& error) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%X", static_cast<unsigned>(error.Number()));
  // The headline: what a person reads first (clients of INDI are people).
  std::string text = error.Headline() + " (" + error.Source() + ", " + number + ")";
  if (!error.Cause().empty()) text += "; cause: " + error.Cause();
  return text;
}

std::string FocuserDevice::Describe(const std::exception_ptr& error) {
  return Describe(ToDriverError(error));
}

}  // namespace kavrel::indi
