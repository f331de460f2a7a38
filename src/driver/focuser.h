// The Focuser driver: the state of one focuser object, its ASCOM Focuser
// members, linking, the command transaction and the motion timers. It runs on
// one apartment and sees the operating system only through PlatformServices.
// Members are defined in the folder of their subsystem (driver/, protocol/,
// motion/, setup/). Only one Focuser of each instance name (see
// FocuserOptions::instance) exists in a process at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/driver_snapshot.h"
#include "driver/focuser_options.h"
#include "driver/link_settings.h"
#include "identity/driver_identity.h"
#include "platform/helper_profile.h"
#include "platform/helper_serial.h"
#include "platform/helper_timer.h"
#include "platform/platform_services.h"
#include "protocol/transmit_line.h"

namespace kavrel {

class Focuser {
 public:
  // Fails with error 425 while another Focuser of the same instance exists.
  explicit Focuser(PlatformServices& services, FocuserOptions options = {});
  ~Focuser();
  Focuser(const Focuser&) = delete;
  Focuser& operator=(const Focuser&) = delete;

  // ASCOM Focuser members, in the slot order of the interface.
  bool Absolute() const;
  bool IsMoving() const;
  bool Link() const;
  void Link(bool newVal);
  int32_t MaxIncrement() const;
  int32_t MaxStep() const;
  int32_t position();
  float StepSize() const;
  bool TempComp() const;
  void TempComp(bool newVal);
  bool TempCompAvailable() const;
  float Temperature() const;
  void Halt();
  void SetupDialog();
  void Move(int32_t NewPosition);
  std::string DecimalToHex(int32_t pValue, int32_t pLen) const;

  // For a host starting up, so that a motor an earlier run left moving does
  // not run on until some client links: while unlinked, opens the port, halts
  // a motor found moving as a link with haltMotorFoundMoving does (telling
  // the notice), and closes the port; nothing else is sent or loaded. Fails as
  // opening the port or a transaction does; the port is closed either way.
  void HaltMotorLeftRunning();

  // New motion settings (backlash, speeds, nudging, Max Step: key and text
  // as stored) for a linked focuser standing still: checked by the rules a
  // setting's entry meets, stored in the profile and used from the next
  // move. Fails when unlinked, while moving, for any other key and for a
  // text the rules refuse; then nothing changes. The COM setup dialog keeps
  // refusing configuration while linked: this is for our front ends.
  void TuneMotion(const std::vector<std::pair<std::string, std::string>>& changes);

  // The state as published after the last member call or tick that could
  // change it; any thread may read it.
  const SnapshotBoard& Published() const { return m_Published; }

 private:
  // Holds the process-wide single-instance flag of its instance name from
  // creation to destruction.
  class InstanceGuard {
   public:
    explicit InstanceGuard(std::string instance);
    ~InstanceGuard();
    void Release();

   private:
    std::string m_Instance;
    bool m_Held = false;
  };

  // Publishes the state when it goes out of scope, whether the member
  // returned or threw.
  class PublishOnReturn {
   public:
    explicit PublishOnReturn(Focuser& focuser) : m_Focuser(focuser) {}
    ~PublishOnReturn() { m_Focuser.Publish(); }
    PublishOnReturn(const PublishOnReturn&) = delete;
    PublishOnReturn& operator=(const PublishOnReturn&) = delete;

   private:
    Focuser& m_Focuser;
  };
  void Publish();

  // Link management.
  bool IsConnected() const;
  void OpenPort();
  void ClosePort();
  void LoadSettings();
  // Fails when a setting holds a value its controller command cannot carry.
  void CheckSendableSettings() const;
  void Handshake();
  // True when an absolute controller reported the motor moving and was
  // halted (haltMotorFoundMoving).
  bool HaltMotorFoundMoving(bool absolute);
  void StopMotionBeforeUnlink();

  // Command transaction.
  std::string SendCommand(const std::string& commandText, bool awaitReply);
  static int32_t HexToLong(const std::string& text);
  // A query whose reply must be a hexadecimal number (GP, GD): any other
  // reply fails, so an unreadable answer never passes for a real 0.
  int32_t QueryNumber(std::string_view commandText);
  // GP. With readPositionWhileMoving, an eight-digit reply with the high bit
  // set reads as the negative position SN sent (an overshoot below zero);
  // without it, as QueryNumber reads it.
  int32_t QueryPosition();
  // GP read as QueryPosition reads it with the option on, but empty for a
  // reply it cannot read, whose rest is discarded.
  std::optional<int32_t> TryQueryPosition();

  // Motion.
  void SelectSpeed(const std::string& speedName);
  // Ends every phase and sends FQ: no leg, pause or nudge follows.
  void StopMotion();
  static int32_t AbsValue(int32_t value);
  void MoveAbsolute(int32_t target);
  void StartAbsoluteBacklash(int32_t target);
  void MoveRelative(int32_t steps);
  void StartRelativeBacklash(int32_t steps);
  // Sends F+ or F- and starts the pulse timer so that the controller runs
  // for the timer's interval: counted from when the run command has reached
  // it, with the tick one FQ frame early so that FQ arrives as it ends.
  void StartPulse(std::string_view runCommand);
  void SendTarget(int32_t target);
  void SendNudgeCorrection();
  // In a poll that found the motor running: GP when readPositionWhileMoving
  // asks for it. It only informs: an unreadable reply keeps the position
  // known, and the move goes on.
  void ReadLivePosition();
  static void Arm(HelperTimer& timer, int32_t interval);
  // True, with `timer` disabled, when the port is closed: a tick then ends
  // the motion instead of failing every interval.
  bool DisarmWhenUnlinked(HelperTimer& timer);
  void m_AbsTimer_Tick();
  void m_PulseTimer_Tick();
  void m_BacklashIntermediateDelay_Tick();
  void m_NudgeTimer_Tick();

  InstanceGuard m_Guard;
  PlatformServices& m_Services;
  const FocuserOptions m_Options;
  // When this driver last sent FQ just before closing the port (apartment
  // time): a link soon after finds that motor braking, which it halts again
  // without telling of a motor left running.
  std::optional<std::chrono::microseconds> m_StoppedBeforeClosing;

  // Link and motion state.
  bool m_Linked = false;
  bool m_Absolute = false;
  int32_t m_Position = 0;
  int32_t m_Target = 0;
  bool m_BacklashOutward = false;
  bool m_BacklashPending = false;
  bool m_KeepBuffers = false;
  int32_t m_NudgeTrysLeft = 0;
  // When what was sent last is through the line to the controller.
  TransmitLine m_TransmitLine;

  // Settings loaded at every link.
  LinkSettings m_Settings;

  // Owned helper objects, created in this order.
  std::unique_ptr<HelperSerial> m_Serial;
  std::unique_ptr<HelperTimer> m_AbsTimer;
  std::unique_ptr<HelperTimer> m_PulseTimer;
  std::unique_ptr<HelperTimer> m_BacklashIntermediateDelay;
  std::unique_ptr<HelperTimer> m_NudgeTimer;
  std::unique_ptr<HelperProfile> m_Profile;
  SnapshotBoard m_Published;
};

}  // namespace kavrel
