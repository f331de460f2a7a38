// CONNECTION and DEVICE_PORT: a link defines the properties of the
// controller it found and reads the settings and presets as the link leaves
// them; an unlink halts a running move first and deletes what the link
// defined. A connect and a disconnect in one packet are carried out in order.
#include <array>
#include <memory>
#include <utility>

#include "errors/errors.h"
#include "indi/focuser_device.h"
#include "indi/standard_names.h"

namespace kavrel::indi {

void FocuserDevice::ReadPort() {
  auto port = std::make_shared<ResolvedDevice>();
  m_Calls.Call(
      m_Arrived,
      [&services = m_Services, port](Focuser&, std::optional<int32_t>&) {
        *port = ReadPortInEffect(services);
      },
      [this, port](const Outcome& outcome) {
        if (outcome.error) {
          m_Link.devicePort.state = PropertyState::Alert;
          Publish(m_Link.devicePort, "No device can be named yet: " + Describe(outcome.error));
          return;
        }
        ShowPort(*port);
        Publish(m_Link.devicePort);
      });
}

void FocuserDevice::ShowPort(const ResolvedDevice& port) {
  m_Link.devicePort.members[0].text = port.path;
  m_Link.devicePort.state = PropertyState::Ok;
  m_Log("Device: " + port.path + ", " + port.origin + " (opened when a client connects)");
}

void FocuserDevice::Connection(bool connect) {
  if (m_Link.disconnecting) {
    // The unlink runs first; a connect asked for meanwhile follows it.
    if (connect) {
      m_Link.connectAfterUnlink = m_Arrived;
    } else {
      m_Link.connectAfterUnlink.reset();
    }
    Publish(m_Link.connection,
            connect ? "Disconnecting; connecting again afterwards, as asked" : "Disconnecting");
    return;
  }
  if (connect && (m_Link.linked || m_Link.connecting)) {
    Publish(m_Link.connection);
    return;
  }
  if (!connect && !m_Link.linked && !m_Link.connecting) {
    m_Link.connection.state = PropertyState::Idle;
    Publish(m_Link.connection);
    return;
  }
  m_Link.connection.state = PropertyState::Busy;
  Publish(m_Link.connection, connect ? "Connecting" : "Disconnecting");
  // The settings as the link (or the unlink) leaves them in the store.
  auto texts = std::make_shared<std::optional<settings::SettingTexts>>();
  const auto readSettings = [&services = m_Services, texts] {
    try {
      *texts = ReadSettingTexts(services);
    } catch (const DriverError&) {
      // The values shown before stay.
    }
  };
  if (connect) {
    m_Link.connecting = true;
    auto presets = std::make_shared<std::array<int32_t, 3>>();
    m_Calls.Call(
        m_Arrived,
        [readSettings, presets, &services = m_Services](Focuser& focuser,
                                                        std::optional<int32_t>& positionRead) {
          focuser.Link(true);
          if (focuser.Absolute()) positionRead = focuser.position();
          readSettings();
          try {
            *presets = ReadPresets(*OpenProfile(services));
          } catch (const DriverError&) {
            // Presets are a convenience: unreadable, they show 0.
          }
        },
        [this, texts, presets](const Outcome& outcome) {
          LinkDone(outcome, *presets);
          if (m_Link.linked) ShowSettings(texts->value_or(m_Settings.texts));
        });
    return;
  }
  if (!m_Moves.accepted.empty()) m_Calls.StopWatching();
  m_Link.disconnecting = true;
  m_Calls.Call(
      m_Arrived,
      [readSettings](Focuser& focuser, std::optional<int32_t>&) {
        // Unlinking alone would leave a move running unattended.
        if (focuser.IsMoving()) focuser.Halt();
        focuser.Link(false);
        readSettings();
      },
      [this, texts](const Outcome& outcome) {
        const bool wasLinked = m_Link.linked;
        m_Link.disconnecting = false;
        UnlinkDone(outcome);
        if (wasLinked && !m_Link.linked) ShowSettings(texts->value_or(m_Settings.texts));
        const std::optional<std::chrono::microseconds> connect =
            std::exchange(m_Link.connectAfterUnlink, std::nullopt);
        if (connect && !m_Link.linked) {
          m_Arrived = *connect;
          Connection(true);
        }
      });
}

void FocuserDevice::LinkDone(const Outcome& outcome, const std::array<int32_t, 3>& presets) {
  m_Link.connecting = false;
  if (outcome.error || !outcome.value || !outcome.value->driver.linked) {
    m_Link.connection.Select(names::kDisconnect);
    m_Link.connection.state = PropertyState::Alert;
    const std::string reason =
        outcome.error ? Describe(outcome.error) : std::string("the driver did not link");
    m_Log("connect failed: " + reason);
    Publish(m_Link.connection, "Connect failed: " + reason);
    return;
  }
  m_Link.linked = true;
  m_Link.driver = outcome.value->driver;
  ShowPosition(outcome);
  m_Link.definedByLink = LinkedVectors(m_Link.driver, m_Moves.position, m_Moves.outward);
  if (m_Link.driver.absolute) {
    m_Link.definedByLink.push_back(PresetsVector(presets, m_Link.driver.maxStep));
    m_Link.definedByLink.push_back(PresetGotoVector());
  }
  m_Link.connection.Select(names::kConnect);
  m_Link.connection.state = PropertyState::Ok;
  Publish(m_Link.connection,
          std::string("Connected to ") +
              (m_Link.driver.absolute
                   ? "an absolute controller at position " + std::to_string(m_Moves.position)
                   : std::string("a timed controller (no position)")));
  for (const PropertyVector& vector : m_Link.definedByLink) Define(vector);
}

void FocuserDevice::UnlinkDone(const Outcome& outcome) {
  // Without an answer the unlink may not have run: the link stands.
  if (!outcome.value || outcome.value->driver.linked) {
    m_Link.connection.state = PropertyState::Alert;
    Publish(m_Link.connection, "Disconnect failed: " + (outcome.error ? Describe(outcome.error)
                                                                      : std::string("linked")));
    // The disconnect stopped watching the move; it is still the device's.
    if (const Motion* live = LiveMotion()) WatchMotion(live->id);
    return;
  }
  Unlinked(outcome.error ? PropertyState::Alert : PropertyState::Idle,
           outcome.error ? "Disconnected: " + Describe(outcome.error) : "Disconnected");
}

void FocuserDevice::Unlinked(PropertyState state, const std::string& message) {
  m_Moves.accepted.clear();
  m_Link.linked = false;
  for (const PropertyVector& vector : m_Link.definedByLink) Delete(vector.name);
  m_Link.definedByLink.clear();
  m_Link.connection.Select(names::kDisconnect);
  m_Link.connection.state = state;
  Publish(m_Link.connection, message);
}

void FocuserDevice::DriverFailed(const Outcome& outcome) {
  const std::string reason = Describe(outcome.error);
  m_Log("the driver failed: " + reason);
  EndEveryMotion(PropertyState::Alert, "The move failed on the way: " + reason);
  if (m_Link.linked && outcome.value && !outcome.value->driver.linked) {
    Unlinked(PropertyState::Alert, "Disconnected, the serial device failed: " + reason);
    ShowSettings(m_Settings.texts);
  }
}

// The device-choice policy of each front end: INDI's DEVICE_PORT, like
// `kavrel config port`, takes any path a client names (a pseudo-terminal, a
// node not listed, one plugged in later) and stores it in the port table;
// the setup forms (the terminal form, the web setup page) offer the devices
// present. The link opening it is what tells whether the path serves.
void FocuserDevice::SetPort(ClientId client, const std::string& path) {
  if (m_Link.linked || m_Link.connecting) {
    Refuse(client, m_Link.devicePort,
           std::string(errors::kLinkedConfigurationDescription) +
               " Disconnect first to choose another device.");
    return;
  }
  auto port = std::make_shared<ResolvedDevice>();
  ChangeThroughDriver(
      names::kDevicePort,
      [&services = m_Services, path, port](Focuser&, std::optional<int32_t>&) {
        ChoosePort(services, path);
        *port = ReadPortInEffect(services);
      },
      [this, port](const Outcome&) {
        m_Link.devicePort.members[0].text = port->path;
        return "Device: " + port->path + ", " + port->origin;
      },
      [](const Outcome&) { return std::string("The device was not changed: "); });
}

}  // namespace kavrel::indi
