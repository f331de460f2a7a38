// A simulated focuser controller: a pure state machine that speaks the whole
// command set over a byte stream and advances on a clock it is given. Unit
// tests wire it to the driver through ModelSerial on the virtual clock; the
// pty server serves it on a pseudo-terminal with the steady clock.
//
// Feed it what the driver sends with Receive (frames may arrive split or
// several at once) and collect its answers with TakeReplies. Every frame
// received and every reply sent is logged with its time. Frames it does not
// understand (unknown command, wrong or missing parameter, lower-case hex,
// a command the controller's mode lacks) are ignored: logged, not answered,
// no state changed, as a controller that cannot parse a frame stays silent.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/controller_config.h"
#include "simulator/focuser_mechanics.h"
#include "simulator/frame_log.h"
#include "simulator/frame_splitter.h"

namespace kavrel {

enum class ControllerSpeed { kSlow, kMedium, kFast };

class ControllerModel {
 public:
  // Fails with a DriverError when the configuration is out of range.
  explicit ControllerModel(const ControllerConfig& config,
                           std::chrono::microseconds now = std::chrono::microseconds(0));

  // Bytes that arrived at `now`; the commands they complete take effect at once.
  void Receive(std::string_view bytes, std::chrono::microseconds now);
  // Reply bytes sent by `now` and not taken yet.
  std::string TakeReplies(std::chrono::microseconds now);
  // When the earliest reply still held back by the reply latency goes out.
  std::optional<std::chrono::microseconds> NextReplyTime() const;
  // Moves the focuser on to `now`. Time never goes back: an earlier time
  // counts as the time reached last.
  void AdvanceTo(std::chrono::microseconds now);

  std::chrono::microseconds Now() const { return m_Mechanics.Now(); }
  const ControllerConfig& Config() const { return m_Config; }
  int32_t Position() const { return m_Mechanics.Position(); }
  int32_t Target() const { return m_Target; }
  bool MotorRunning() const { return m_Mechanics.MotorRunning(); }
  // What GI reports as "00": not running and not braking.
  bool Stopped() const { return m_Mechanics.Stopped(); }
  int32_t BrakingDelay() const { return m_BrakingDelay; }
  ControllerResolution Resolution() const { return m_Resolution; }
  ControllerSpeed Speed() const { return m_Speed; }

  const std::vector<FrameLogEntry>& Log() const { return m_Log; }
  void ClearLog() { m_Log.clear(); }

 private:
  struct PendingReply {
    std::chrono::microseconds time{0};
    std::string text;
  };

  // Carries out one frame; false when it is not understood.
  bool Execute(std::string_view frame);
  bool ExecuteWithParameter(std::string_view command, std::string_view parameter);
  void SelectSpeed(ControllerSpeed speed);
  void Reply(std::string value);
  void ReleaseReplies(std::chrono::microseconds now);
  bool Absolute() const { return m_Config.mode == ControllerMode::kAbsolute; }

  ControllerConfig m_Config;
  FocuserMechanics m_Mechanics;
  FrameSplitter m_Splitter;
  int32_t m_Target = 0;
  int32_t m_BrakingDelay = 0;
  ControllerResolution m_Resolution = ControllerResolution::kLow;
  ControllerSpeed m_Speed = ControllerSpeed::kSlow;
  std::deque<PendingReply> m_Pending;
  std::string m_Output;
  std::vector<FrameLogEntry> m_Log;
};

}  // namespace kavrel
