#include "indi/focuser_device.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include "driver/driver_identity.h"
#include "driver/errors.h"
#include "indi/member_values.h"
#include "indi/standard_names.h"
#include "indi/timestamp.h"
#include "indi/xml_writer.h"
#include "motion/motion_intervals.h"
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
      m_ConfigProcess(ConfigProcessVector()),
      m_Debug(DebugVector()),
      m_PollingPeriod(PollingPeriodVector(motion::kPollInterval)) {}

FocuserDevice::~FocuserDevice() {
  if (m_Options.wireTrace) m_Options.wireTrace->Route({});
}

void FocuserDevice::Start() {
  m_Calls.OnDriverFailure([this](const CallOutcome& outcome) { DriverFailed(outcome); });
  if (m_Options.wireTrace) {
    m_Options.wireTrace->Route(
        [this](const std::string& line) { m_Calls.Relay([this, line] { DebugLine(line); }); });
  }
  m_Arrived = m_Calls.Now();
  PlatformServices& services = m_Services;
  if (m_Options.settings) {
    m_SettingTexts = *m_Options.settings;
    m_SettingVectors = SettingVectors(m_SettingTexts);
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
          ShowSettings(*texts);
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
  m_Clients.erase(client);
  m_Log("client " + std::to_string(client) + " has gone" +
        (m_Motions.empty() ? "" : "; the move goes on, and its end goes to the other clients"));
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

void FocuserDevice::Apply(ClientId client, PropertyVector& property,
                          const std::vector<MemberValue>& values) {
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
  if (name == names::kConnection) {
    Connection(SwitchedOn(values)->name == names::kConnect);
  } else if (name == names::kDevicePort) {
    SetPort(client, values.front().text);
  } else if (name == names::kConfigProcess) {
    if (const MemberValue* on = SwitchedOn(values)) {
      ConfigProcess(client, on->name);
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
    MoveAbsolute(client, Value(values, names::kAbsolutePositionValue)->number);
  } else if (name == names::kRelativePosition) {
    MoveRelative(client, Value(values, names::kRelativePositionValue)->number);
  } else if (name == names::kFocusTimer) {
    MoveTimed(client, Value(values, names::kFocusTimerValue)->number);
  } else if (name == names::kFocusMax) {
    SetFocusMax(client, Value(values, names::kFocusMaxValue)->number);
  } else if (name == names::kDebug) {
    Debug(SwitchedOn(values)->name == names::kDebugEnable);
  } else if (name == names::kPresets) {
    SetPresets(client, values);
  } else if (name == names::kPresetGoto) {
    if (const MemberValue* on = SwitchedOn(values)) {
      GotoPreset(client, on->name);
    } else {
      Publish(property);
    }
  } else if (const SettingProperty* setting = FindSettingProperty(name)) {
    SetSetting(client, *setting, values);
  }
}

void FocuserDevice::Connection(bool connect) {
  if (m_Disconnecting) {
    // The unlink runs first; a connect asked for meanwhile follows it.
    if (connect) {
      m_ConnectAfterUnlink = m_Arrived;
    } else {
      m_ConnectAfterUnlink.reset();
    }
    Publish(m_Connection,
            connect ? "Disconnecting; connecting again afterwards, as asked" : "Disconnecting");
    return;
  }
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
  Publish(m_Connection, connect ? "Connecting" : "Disconnecting");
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
    auto presets = std::make_shared<std::array<int32_t, 3>>();
    m_Calls.Call(
        m_Arrived,
        [readSettings, presets, &services = m_Services](Focuser& focuser,
                                                        DriverSnapshot& snapshot) {
          focuser.Link(true);
          if (focuser.Absolute()) snapshot.position = focuser.position();
          readSettings();
          try {
            std::unique_ptr<HelperProfile> profile = services.CreateProfile();
            profile->DeviceType(kDeviceType);
            *presets = ReadPresets(*profile);
          } catch (const DriverError&) {
            // Presets are a convenience: unreadable, they show 0.
          }
        },
        [this, texts, presets](const CallOutcome& outcome) {
          LinkDone(outcome, *presets);
          if (m_Linked) ShowSettings(texts->value_or(m_SettingTexts));
        });
    return;
  }
  if (!m_Motions.empty()) m_Calls.StopWatching();
  m_Disconnecting = true;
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
        m_Disconnecting = false;
        UnlinkDone(outcome);
        if (wasLinked && !m_Linked) ShowSettings(texts->value_or(m_SettingTexts));
        const std::optional<std::chrono::microseconds> connect =
            std::exchange(m_ConnectAfterUnlink, std::nullopt);
        if (connect && !m_Linked) {
          m_Arrived = *connect;
          Connection(true);
        }
      });
}

void FocuserDevice::LinkDone(const CallOutcome& outcome, const std::array<int32_t, 3>& presets) {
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
  if (m_Snapshot.absolute) {
    m_LinkedVectors.push_back(PresetsVector(presets, m_Snapshot.maxStep));
    m_LinkedVectors.push_back(PresetGotoVector());
  }
  m_Connection.Select(names::kConnect);
  m_Connection.state = PropertyState::Ok;
  Publish(
      m_Connection,
      std::string("Connected to ") +
          (m_Snapshot.absolute ? "an absolute controller at position " + std::to_string(m_Position)
                               : std::string("a timed controller (no position)")));
  for (const PropertyVector& vector : m_LinkedVectors) Define(vector);
}

void FocuserDevice::UnlinkDone(const CallOutcome& outcome) {
  // Without a snapshot the unlink may not have run: the link stands.
  if (!outcome.snapshot || outcome.snapshot->linked) {
    m_Connection.state = PropertyState::Alert;
    Publish(m_Connection, "Disconnect failed: " +
                              (outcome.error ? Describe(*outcome.error) : std::string("linked")));
    // The disconnect stopped watching the move; it is still the device's.
    if (const Motion* live = LiveMotion()) WatchMotion(live->id);
    return;
  }
  Unlinked(outcome.error ? PropertyState::Alert : PropertyState::Idle,
           outcome.error ? "Disconnected: " + Describe(*outcome.error) : "Disconnected");
}

void FocuserDevice::Unlinked(PropertyState state, const std::string& message) {
  m_Motions.clear();
  m_Linked = false;
  for (const PropertyVector& vector : m_LinkedVectors) Delete(vector.name);
  m_LinkedVectors.clear();
  m_Connection.Select(names::kDisconnect);
  m_Connection.state = state;
  Publish(m_Connection, message);
}

void FocuserDevice::DriverFailed(const CallOutcome& outcome) {
  const std::string reason = Describe(*outcome.error);
  m_Log("the driver failed: " + reason);
  EndEveryMotion(PropertyState::Alert, "The move failed on the way: " + reason);
  if (m_Linked && outcome.snapshot && !outcome.snapshot->linked) {
    Unlinked(PropertyState::Alert, "Disconnected, the serial device failed: " + reason);
    ShowSettings(m_SettingTexts);
  }
}

void FocuserDevice::SetPort(ClientId client, const std::string& path) {
  if (m_Linked || m_Connecting) {
    Refuse(client, m_DevicePort,
           std::string(errors::kLinkedConfigurationDescription) +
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

void FocuserDevice::FocusMotion(bool outward) {
  m_Outward = outward;
  PropertyVector* motion = Find(names::kFocusMotion);
  motion->Select(outward ? names::kFocusOutward : names::kFocusInward);
  motion->state = PropertyState::Ok;
  Publish(*motion);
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

}  // namespace kavrel::indi
