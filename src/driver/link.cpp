// Link management: opening and closing the port, loading the settings and the
// handshake that brings the controller into line with them.
#include <exception>

#include "driver/focuser.h"
#include "driver/link_settings.h"
#include "errors/errors.h"
#include "platform/call_limit.h"
#include "protocol/commands.h"
#include "settings/settings.h"

namespace kavrel {

namespace {

constexpr int32_t kSerialSpeed = 9600;
constexpr const char* kDefaultPortText = "1";
// Longer than any braking delay the controller takes (at most 255 ms).
constexpr std::chrono::seconds kBrakingAfterStop{2};

}  // namespace

void Focuser::Link(bool newVal) {
  const PublishOnReturn publish(*this);
  if (newVal == m_Linked) return;
  if (!newVal) {
    // The port closes even when the motor could not be told to stop; the
    // client still hears about that failure.
    std::exception_ptr stopFailure;
    try {
      StopMotionBeforeUnlink();
    } catch (...) {
      stopFailure = std::current_exception();
    }
    ClosePort();
    if (stopFailure) std::rethrow_exception(stopFailure);
    return;
  }
  OpenPort();
  try {
    LoadSettings();
    CheckSendableSettings();
    Handshake();
  } catch (...) {
    // Clients compare the link error itself; what went wrong rides along.
    const DriverError caught = ToDriverError(std::current_exception());
    const std::string device = m_Serial->DeviceContext();
    m_Linked = false;
    ClosePort();  // an error of its own replaces the link error
    // A stored setting the link cannot take is no fault of the connection:
    // people read that first, clients still get the link error they know.
    if (caught.Source() == errors::kSettingsSource) {
      throw errors::NotLinked()
          .WithHeadline(caught.Description())
          .WithCause("Nothing was sent to the controller; correct the setting and connect again.");
    }
    throw errors::NotLinked().WithCause(caught.Description() +
                                        (device.empty() ? "" : " (" + device + ")"));
  }
}

// A timed pulse runs until FQ; once the port is closed nothing could send it,
// and the motor would run to its end stop. An absolute move stops by itself,
// so the driver's own unlink leaves it running; our hosts stop it too, as no
// client of theirs could see or halt it after the unlink.
void Focuser::StopMotionBeforeUnlink() {
  if (m_Options.haltMotorFoundMoving) {
    if (!IsMoving()) return;
    StopMotion();
    m_StoppedBeforeClosing = m_Services.GetApartment().Now();
    return;
  }
  if (m_Absolute) return;
  if (!m_PulseTimer->Enabled() && !m_BacklashIntermediateDelay->Enabled()) return;
  StopMotion();
}

void Focuser::OpenPort() {
  m_Linked = true;
  std::string portText;
  try {
    if (m_Serial->Connected()) {
      m_Serial->ReceiveTimeout(kReceiveTimeoutSeconds);
      return;
    }
    portText = settings::ReadStored(*m_Profile, settings::kComPort);
    if (portText.empty()) {
      portText = kDefaultPortText;
      settings::Write(*m_Profile, settings::kComPort, portText);
    }
  } catch (...) {
    // Link must not read True for a driver whose link failed.
    m_Linked = false;
    throw;
  }
  try {
    m_Serial->Port(settings::ToPort(settings::kComPort, portText));
    m_Serial->Speed(kSerialSpeed);
    m_Serial->ReceiveTimeout(kReceiveTimeoutSeconds);
    m_Serial->Connected(true);
  } catch (...) {
    m_Linked = false;
    const DriverError caught = ToDriverError(std::current_exception());
    // Clients compare the description; people read the serial service's own
    // sentence first, and the cause says which device and why (with the COM
    // port, unless --device chose it).
    throw DriverError(caught.Number(), caught.Source(),
                      "COM Port = " + portText + " " + caught.Description())
        .WithHeadline(caught.Headline())
        .WithCause(m_Serial->DeviceContext());
  }
}

void Focuser::ClosePort() {
  m_Linked = false;
  if (!m_Serial) return;
  m_Serial->ClearBuffers();
  m_Serial->Connected(false);
}

// A failure part-way leaves the settings read before it loaded.
void Focuser::LoadSettings() { LoadLinkSettings(*m_Profile, m_Settings); }

// A value out of its range would reach the controller as other digits or be
// misused by a move: refuse it before any frame.
void Focuser::CheckSendableSettings() const { CheckLinkSettingRanges(m_Settings); }

namespace {

// The resolution command for a setting text, or none when the controller's
// GR reply already matches it (or is no known letter).
std::string_view ResolutionCommand(const std::string& reply, const std::string& resolution) {
  const bool known = reply == "L" || reply == "M" || reply == "H";
  if (!known) return {};
  const std::string_view matching = reply == "L"   ? settings::kLow
                                    : reply == "M" ? settings::kMediumResolution
                                                   : settings::kHigh;
  if (resolution == matching) return {};
  if (resolution == settings::kLow) return commands::kResolutionLow;
  if (resolution == settings::kMediumResolution) return commands::kResolutionMedium;
  return commands::kResolutionHigh;
}

}  // namespace

bool Focuser::HaltMotorFoundMoving(bool absolute) {
  if (!absolute) {
    SendCommand(std::string(commands::kStop), false);
    return false;
  }
  if (SendCommand(std::string(commands::kGetMotion), true) == commands::kStoppedReply) return false;
  SendCommand(std::string(commands::kStop), false);
  return true;
}

void Focuser::HaltMotorLeftRunning() {
  const PublishOnReturn publish(*this);
  if (m_Linked) return;
  OpenPort();
  try {
    const std::string mode = SendCommand(std::string(commands::kGetMode), true);
    const bool absolute = mode != commands::kNoAbsolutePositioningReply;
    if (HaltMotorFoundMoving(absolute)) {
      m_StoppedBeforeClosing = m_Services.GetApartment().Now();
      const int32_t halted = QueryNumber(commands::kGetPosition);
      if (m_Options.notice) {
        m_Options.notice(
            "The controller reported the motor moving when the server started (left running, "
            "it seems, by an earlier process): halted at position " +
            std::to_string(halted) + ".");
      }
    }
  } catch (...) {
    ClosePort();
    throw;
  }
  ClosePort();
}

void Focuser::Handshake() {
  const std::string mode = SendCommand(std::string(commands::kGetMode), true);
  const bool absolute = mode != commands::kNoAbsolutePositioningReply;
  const bool foundMoving = m_Options.haltMotorFoundMoving && HaltMotorFoundMoving(absolute);
  const bool braking =
      m_StoppedBeforeClosing &&
      m_Services.GetApartment().Now() - *m_StoppedBeforeClosing < kBrakingAfterStop;
  m_StoppedBeforeClosing.reset();
  if (absolute) {
    m_Absolute = true;
    m_Position = position();
  }
  if (foundMoving && !braking && m_Options.notice) {
    m_Options.notice(
        "The controller reported the motor moving when the driver linked (left running, it "
        "seems, by an earlier process): halted at position " +
        std::to_string(m_Position) + ".");
  }

  const int32_t brakingDelay = QueryNumber(commands::kGetBrakingDelay);
  if (brakingDelay != m_Settings.brakingDelay) {
    SendCommand(std::string(commands::kSetBrakingDelay) + DecimalToHex(m_Settings.brakingDelay, 2),
                false);
  }

  const std::string resolutionReply = SendCommand(std::string(commands::kGetResolution), true);
  const std::string_view resolutionCommand =
      ResolutionCommand(resolutionReply, m_Settings.resolution);
  if (!resolutionCommand.empty()) SendCommand(std::string(resolutionCommand), false);

  if (m_Settings.setNewPositionEnable) {
    SendCommand(std::string(commands::kSetPosition) + DecimalToHex(m_Settings.setNewPosition, 4),
                false);
    m_Settings.setNewPositionEnable = false;
    settings::Write(*m_Profile, settings::kSetNewPositionEnable, settings::kFalse);
  }
}

}  // namespace kavrel
