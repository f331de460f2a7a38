#include "indi/focuser_device.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <variant>

#include "driver/driver_identity.h"
#include "driver/errors.h"
#include "indi/member_values.h"
#include "indi/standard_names.h"
#include "indi/timestamp.h"
#include "indi/xml_writer.h"
#include "settings/settings.h"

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
      m_Connection(ConnectionVector(false)),
      m_DriverInfo(DriverInfoVector(m_Options.info)),
      m_DevicePort(DevicePortVector("")),
      m_ConfigProcess(ConfigProcessVector()) {}

void FocuserDevice::Start() {
  m_Calls.OnDriverFailure([this](const CallOutcome& outcome) { DriverFailed(outcome); });
  m_Arrived = m_Calls.Now();
  PlatformServices& services = m_Services;
  if (m_Options.settings) {
    m_SettingTexts = *m_Options.settings;
    m_SettingVectors = SettingVectors(m_SettingTexts, false);
  } else {
    auto texts = std::make_shared<SettingTexts>();
    m_Calls.Call(
        m_Arrived,
        [&services, texts](Focuser&, DriverSnapshot&) {
          std::unique_ptr<HelperProfile> profile = services.CreateProfile();
          profile->DeviceType(kDeviceType);
          *texts = ReadSettingTexts(*profile);
        },
        [this, texts](const CallOutcome& outcome) {
          if (outcome.error) {
            Tell("The settings cannot be read: " + Describe(*outcome.error));
            return;
          }
          ShowSettings(*texts, true);
        });
  }
  const auto show = [this](const PortInEffect& port) {
    m_DevicePort.members[0].text = port.path;
    m_DevicePort.state = PropertyState::Ok;
    m_Log("Device: " + port.path + ", " + port.origin + " (opened when a client connects)");
  };
  if (m_Options.port) {
    show(*m_Options.port);
    return;
  }
  auto port = std::make_shared<PortInEffect>();
  m_Calls.Call(
      m_Arrived,
      [&services, port](Focuser&, DriverSnapshot&) { *port = ReadPortInEffect(services); },
      [this, port, show](const CallOutcome& outcome) {
        if (outcome.error) {
          m_DevicePort.state = PropertyState::Alert;
          Publish(m_DevicePort, "No device can be named yet: " + Describe(*outcome.error));
          return;
        }
        show(*port);
        Publish(m_DevicePort);
      });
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
  m_Log("client " + std::to_string(client) + " has gone" +
        (m_Motion ? "; the move goes on, and its end goes to the other clients" : ""));
}

void FocuserDevice::GetProperties(ClientId client, const XmlElement& message) {
  const std::string* device = message.Attribute("device");
  if (device && *device != m_Options.name) return;
  const std::string* name = message.Attribute("name");
  const std::string now = Now();
  for (PropertyVector* property : Defined()) {
    if (name && *name != property->name) continue;
    m_Outbox.Send(client, ToXml(Definition(*property, m_Options.name, now)));
  }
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
                               (m_Linked ? "" : " while disconnected"));
    return;
  }
  if (property->kind != kind) {
    RefuseToClient(client, *name + " is a " + VectorElementName("", property->kind) + ", not a " +
                               VectorElementName("", kind));
    return;
  }
  if (property->permission == Permission::ReadOnly) {
    RefuseToClient(client,
                   *name + " is read-only" +
                       (FindSettingProperty(*name) ? std::string(" while connected: ") +
                                                         errors::kLinkedConfigurationDescription
                                                   : std::string()));
    return;
  }
  auto values = ReadMemberValues(message, *property);
  if (const Refusal* refusal = std::get_if<Refusal>(&values)) {
    RefuseToClient(client, refusal->reason);
    return;
  }
  Apply(client, *property, std::get<std::vector<MemberValue>>(values));
}

void FocuserDevice::Apply(ClientId client, PropertyVector& property,
                          const std::vector<MemberValue>& values) {
  const std::string& name = property.name;
  if (property.kind == VectorKind::Switch && property.rule != SwitchRule::AnyOfMany) {
    const auto on = std::count_if(values.begin(), values.end(),
                                  [](const MemberValue& value) { return value.on; });
    if (on > 1 || (on == 0 && property.rule == SwitchRule::OneOfMany)) {
      RefuseToClient(client, name + ": one member must be On" +
                                 (property.rule == SwitchRule::AtMostOne ? ", or none" : ""));
      return;
    }
  }
  if (name == names::kConnection) {
    Connection(SwitchedOn(values)->name == names::kConnect);
  } else if (name == names::kDevicePort) {
    SetPort(values.front().text);
  } else if (name == names::kConfigProcess) {
    if (const MemberValue* on = SwitchedOn(values)) {
      ConfigProcess(on->name);
    } else {
      Publish(m_ConfigProcess);
    }
  } else if (name == names::kFocusMotion) {
    FocusMotion(SwitchedOn(values)->name == names::kFocusOutward);
  } else if (name == names::kAbortMotion) {
    if (SwitchedOn(values)) {
      Abort();
    } else {
      Publish(property);
    }
  } else if (name == names::kAbsolutePosition) {
    MoveAbsolute(Value(values, names::kAbsolutePositionValue)->number);
  } else if (name == names::kRelativePosition) {
    MoveRelative(Value(values, names::kRelativePositionValue)->number);
  } else if (name == names::kFocusTimer) {
    MoveTimed(Value(values, names::kFocusTimerValue)->number);
  } else if (const SettingProperty* setting = FindSettingProperty(name)) {
    SetSetting(client, *setting, values);
  }
}

void FocuserDevice::Connection(bool connect) {
  if (connect && (m_Linked || m_Connecting)) {
    Publish(m_Connection);
    return;
  }
  if (!connect && !m_Linked && !m_Connecting) {
    m_Connection.state = PropertyState::Idle;
    Publish(m_Connection);
    return;
  }
  m_Connection.state = PropertyState::Busy;
  Publish(m_Connection);
  // The settings as the link (or the unlink) leaves them in the store.
  auto texts = std::make_shared<std::optional<SettingTexts>>();
  const auto readSettings = [&services = m_Services, texts] {
    try {
      std::unique_ptr<HelperProfile> profile = services.CreateProfile();
      profile->DeviceType(kDeviceType);
      *texts = ReadSettingTexts(*profile);
    } catch (const DriverError&) {
      // The values shown before stay.
    }
  };
  if (connect) {
    m_Connecting = true;
    m_Calls.Call(
        m_Arrived,
        [readSettings](Focuser& focuser, DriverSnapshot& snapshot) {
          focuser.Link(true);
          if (focuser.Absolute()) snapshot.position = focuser.position();
          readSettings();
        },
        [this, texts](const CallOutcome& outcome) {
          LinkDone(outcome);
          if (m_Linked) ShowSettings(texts->value_or(m_SettingTexts), true);
        });
    return;
  }
  if (m_Motion) m_Calls.StopWatching();
  m_Calls.Call(
      m_Arrived,
      [readSettings](Focuser& focuser, DriverSnapshot&) {
        // Unlinking alone would leave a move running unattended.
        if (focuser.IsMoving()) focuser.Halt();
        focuser.Link(false);
        readSettings();
      },
      [this, texts](const CallOutcome& outcome) {
        const bool wasLinked = m_Linked;
        UnlinkDone(outcome);
        if (wasLinked && !m_Linked) ShowSettings(texts->value_or(m_SettingTexts), true);
      });
}

void FocuserDevice::LinkDone(const CallOutcome& outcome) {
  m_Connecting = false;
  if (outcome.error || !outcome.snapshot || !outcome.snapshot->linked) {
    m_Connection.Select(names::kDisconnect);
    m_Connection.state = PropertyState::Alert;
    const std::string reason =
        outcome.error ? Describe(*outcome.error) : std::string("the driver did not link");
    m_Log("connect failed: " + reason);
    Publish(m_Connection, "Connect failed: " + reason);
    return;
  }
  m_Linked = true;
  m_Snapshot = *outcome.snapshot;
  if (m_Snapshot.position) m_Position = *m_Snapshot.position;
  m_LinkedVectors = LinkedVectors(m_Snapshot, m_Position, m_Outward);
  m_Connection.Select(names::kConnect);
  m_Connection.state = PropertyState::Ok;
  Publish(
      m_Connection,
      std::string("Connected to ") +
          (m_Snapshot.absolute ? "an absolute controller at position " + std::to_string(m_Position)
                               : std::string("a timed controller (no position)")));
  const std::string now = Now();
  for (const PropertyVector& vector : m_LinkedVectors) {
    m_Outbox.Broadcast(ToXml(Definition(vector, m_Options.name, now)));
  }
}

void FocuserDevice::UnlinkDone(const CallOutcome& outcome) {
  // Without a snapshot the unlink may not have run: the link stands.
  if (!outcome.snapshot || outcome.snapshot->linked) {
    m_Connection.state = PropertyState::Alert;
    Publish(m_Connection, "Disconnect failed: " +
                              (outcome.error ? Describe(*outcome.error) : std::string("linked")));
    // The disconnect stopped watching the move; it is still the device's.
    if (m_Motion) WatchMotion(m_Motion->id);
    return;
  }
  Unlinked(outcome.error ? PropertyState::Alert : PropertyState::Idle,
           outcome.error ? "Disconnected: " + Describe(*outcome.error) : "");
}

void FocuserDevice::Unlinked(PropertyState state, const std::string& message) {
  m_Motion.reset();
  m_Linked = false;
  const std::string now = Now();
  for (const PropertyVector& vector : m_LinkedVectors) {
    m_Outbox.Broadcast(ToXml(Deletion(m_Options.name, vector.name, now)));
  }
  m_LinkedVectors.clear();
  m_Connection.Select(names::kDisconnect);
  m_Connection.state = state;
  Publish(m_Connection, message);
}

void FocuserDevice::DriverFailed(const CallOutcome& outcome) {
  const std::string reason = Describe(*outcome.error);
  m_Log("the driver failed: " + reason);
  if (m_Motion) EndMotion(PropertyState::Alert, "The move failed on the way: " + reason);
  if (m_Linked && outcome.snapshot && !outcome.snapshot->linked) {
    Unlinked(PropertyState::Alert, "Disconnected, the serial device failed: " + reason);
    ShowSettings(m_SettingTexts, true);
  }
}

void FocuserDevice::SetPort(const std::string& path) {
  if (m_Linked || m_Connecting) {
    m_DevicePort.state = PropertyState::Alert;
    Publish(m_DevicePort, std::string(errors::kLinkedConfigurationDescription) +
                              " Disconnect first to choose another device.");
    return;
  }
  m_DevicePort.state = PropertyState::Busy;
  Publish(m_DevicePort);
  auto port = std::make_shared<PortInEffect>();
  m_Calls.Call(
      m_Arrived,
      [&services = m_Services, path, port](Focuser&, DriverSnapshot&) {
        ChoosePort(services, path);
        *port = ReadPortInEffect(services);
      },
      [this, port](const CallOutcome& outcome) {
        if (outcome.error) {
          m_DevicePort.state = PropertyState::Alert;
          Publish(m_DevicePort, "The device was not changed: " + Describe(*outcome.error));
          return;
        }
        m_DevicePort.members[0].text = port->path;
        m_DevicePort.state = PropertyState::Ok;
        Publish(m_DevicePort, "Device: " + port->path + ", " + port->origin);
      });
}

void FocuserDevice::ConfigProcess(const std::string& action) {
  if (action == names::kConfigLoad || action == names::kConfigSave) {
    m_ConfigProcess.state = PropertyState::Ok;
    Publish(m_ConfigProcess, action == names::kConfigLoad
                                 ? "The settings are read from the profile store at every connect."
                                 : "Every setting is stored in the profile store when it is set.");
    return;
  }
  if (m_Linked || m_Connecting) {
    m_ConfigProcess.state = PropertyState::Alert;
    Publish(m_ConfigProcess, std::string(errors::kLinkedConfigurationDescription));
    return;
  }
  const bool purge = action == names::kConfigPurge;
  m_ConfigProcess.state = PropertyState::Busy;
  Publish(m_ConfigProcess);
  auto texts = std::make_shared<SettingTexts>();
  m_Calls.Call(
      m_Arrived,
      [&services = m_Services, purge, texts](Focuser&, DriverSnapshot&) {
        std::unique_ptr<HelperProfile> profile = services.CreateProfile();
        profile->DeviceType(kDeviceType);
        // The port is where the focuser is plugged in, no tuning: it stays.
        for (const settings::Definition& setting : settings::kAll) {
          if (setting.key == settings::kComPort) continue;
          settings::Write(*profile, setting.key, purge ? "" : setting.defaultText);
        }
        *texts = ReadSettingTexts(*profile);
      },
      [this, purge, texts](const CallOutcome& outcome) {
        if (!outcome.error) ShowSettings(*texts, false);
        m_ConfigProcess.state = outcome.error ? PropertyState::Alert : PropertyState::Ok;
        Publish(m_ConfigProcess,
                outcome.error ? "The settings were not reset: " + Describe(*outcome.error)
                : purge       ? "Every stored setting but COM Port is cleared; the defaults apply "
                                "from the next connect."
                              : "Every setting but COM Port is back at its default from the next "
                                "connect.");
      });
}

void FocuserDevice::FocusMotion(bool outward) {
  m_Outward = outward;
  PropertyVector* motion = Find(names::kFocusMotion);
  motion->Select(outward ? names::kFocusOutward : names::kFocusInward);
  motion->state = PropertyState::Ok;
  Publish(*motion);
}

void FocuserDevice::SetSetting(ClientId client, const SettingProperty& setting,
                               const std::vector<MemberValue>& values) {
  auto writes = WritesFor(setting, values);
  if (const Refusal* refusal = std::get_if<Refusal>(&writes)) {
    RefuseToClient(client, refusal->reason);
    return;
  }
  PropertyVector& property = *Find(setting.name);
  if (m_Connecting) {
    property.state = PropertyState::Alert;
    Publish(property, errors::kLinkedConfigurationDescription);
    return;
  }
  property.state = PropertyState::Busy;
  Publish(property);
  auto texts = std::make_shared<SettingTexts>();
  m_Calls.Call(
      m_Arrived,
      [&services = m_Services, texts, writes = std::get<SettingWrites>(writes)](Focuser&,
                                                                                DriverSnapshot&) {
        std::unique_ptr<HelperProfile> profile = services.CreateProfile();
        profile->DeviceType(kDeviceType);
        for (const auto& [key, text] : writes) settings::Write(*profile, key, text);
        *texts = ReadSettingTexts(*profile);
      },
      [this, texts, name = std::string(setting.name)](const CallOutcome& outcome) {
        PropertyVector* property = Find(name);
        if (!property) return;
        if (outcome.error) {
          property->state = PropertyState::Alert;
          Publish(*property, "Not stored: " + Describe(*outcome.error));
          return;
        }
        m_SettingTexts = *texts;
        m_SettingVectors = SettingVectors(m_SettingTexts, m_Linked || m_Connecting);
        Publish(*Find(name), "Stored; it takes effect at the next connect.");
      });
}

void FocuserDevice::ShowSettings(const SettingTexts& texts, bool redefine) {
  m_SettingTexts = texts;
  std::vector<PropertyVector> vectors = SettingVectors(texts, m_Linked);
  const std::string now = Now();
  for (PropertyVector& vector : vectors) {
    const bool known = Find(vector.name) != nullptr;
    if (known && redefine) m_Outbox.Broadcast(ToXml(Deletion(m_Options.name, vector.name, now)));
    if (!known || redefine) {
      m_Outbox.Broadcast(ToXml(Definition(vector, m_Options.name, now)));
    } else {
      m_Outbox.Broadcast(ToXml(Update(vector, m_Options.name, now)));
    }
  }
  m_SettingVectors = std::move(vectors);
}

PropertyVector* FocuserDevice::Find(const std::string& name) {
  for (PropertyVector* property : Defined()) {
    if (property->name == name) return property;
  }
  return nullptr;
}

std::vector<PropertyVector*> FocuserDevice::Defined() {
  std::vector<PropertyVector*> defined{&m_Connection, &m_DriverInfo, &m_DevicePort,
                                       &m_ConfigProcess};
  for (PropertyVector& vector : m_SettingVectors) defined.push_back(&vector);
  for (PropertyVector& vector : m_LinkedVectors) defined.push_back(&vector);
  return defined;
}

void FocuserDevice::Publish(PropertyVector& property, const std::string& message) {
  m_Outbox.Broadcast(ToXml(Update(property, m_Options.name, Now(), message)));
}

void FocuserDevice::Tell(const std::string& message) {
  m_Outbox.Broadcast(ToXml(Message(m_Options.name, Now(), message)));
}

void FocuserDevice::RefuseToClient(ClientId client, const std::string& reason) {
  m_Log("client " + std::to_string(client) + ": ignored: " + reason);
  m_Outbox.Send(client, ToXml(Message(m_Options.name, Now(), "Ignored: " + reason)));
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

}  // namespace kavrel::indi
