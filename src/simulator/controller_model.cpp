#include "simulator/controller_model.h"

#include <utility>

namespace kavrel {

namespace {

constexpr std::size_t kMaxParameterDigits = 8;

// Upper-case hex of the 32-bit two's complement, left-padded with "0" to at
// least `minDigits`, as the driver's DecimalToHex writes its parameters.
std::string FormatHex(int32_t value, std::size_t minDigits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto bits = static_cast<uint32_t>(value);
  std::string text;
  do {
    text.insert(text.begin(), kDigits[bits & 0xFU]);
    bits >>= 4U;
  } while (bits != 0);
  if (text.size() < minDigits) text.insert(0, minDigits - text.size(), '0');
  return text;
}

// One to eight upper-case hex digits; eight digits may carry a negative value.
std::optional<int32_t> ParseHex(std::string_view text) {
  if (text.empty() || text.size() > kMaxParameterDigits) return std::nullopt;
  uint32_t value = 0;
  for (char digit : text) {
    uint32_t digitValue = 0;
    if (digit >= '0' && digit <= '9') {
      digitValue = static_cast<uint32_t>(digit - '0');
    } else if (digit >= 'A' && digit <= 'F') {
      digitValue = static_cast<uint32_t>(digit - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = (value << 4U) | digitValue;
  }
  return static_cast<int32_t>(value);
}

const ControllerConfig& Validated(const ControllerConfig& config) {
  ValidateControllerConfig(config);
  return config;
}

}  // namespace

ControllerModel::ControllerModel(const ControllerConfig& config, std::chrono::microseconds now)
    : m_Config(Validated(config)),
      m_Mechanics(config.startPosition, config.inwardStop, config.maxTravel, config.backlash, now),
      m_Target(config.startPosition),  // assumption: FG before any SN stays put
      m_BrakingDelay(config.brakingDelay),
      m_Resolution(config.resolution) {
  m_Mechanics.BrakingDelay(std::chrono::milliseconds(m_BrakingDelay));
  // Assumption: the controller powers up at its slow speed.
  SelectSpeed(ControllerSpeed::kSlow);
}

void ControllerModel::Receive(std::string_view bytes, std::chrono::microseconds now) {
  AdvanceTo(now);
  for (const std::string& frame : m_Splitter.Feed(bytes)) {
    const bool understood = Execute(frame);
    m_Log.push_back({Now(), FrameDirection::kReceived, frame, understood});
    // Replies without latency go out before the next frame is read.
    ReleaseReplies(Now());
  }
}

std::string ControllerModel::TakeReplies(std::chrono::microseconds now) {
  AdvanceTo(now);
  return std::exchange(m_Output, std::string());
}

std::optional<std::chrono::microseconds> ControllerModel::NextReplyTime() const {
  if (m_Pending.empty()) return std::nullopt;
  return m_Pending.front().time;
}

void ControllerModel::AdvanceTo(std::chrono::microseconds now) {
  m_Mechanics.AdvanceTo(now);
  ReleaseReplies(Now());
}

bool ControllerModel::Execute(std::string_view frame) {
  // Frame ":" + two letters + optional hex digits + "#".
  if (frame.size() < 4) return false;
  const std::string_view command = frame.substr(1, 2);
  const std::string_view parameter = frame.substr(3, frame.size() - 4);
  if (!parameter.empty() || command == "SD" || command == "SN" || command == "SP") {
    return ExecuteWithParameter(command, parameter);
  }
  if (command == "GM") {
    Reply(Absolute() ? "01" : "00");
  } else if (command == "GP" && Absolute()) {
    Reply(FormatHex(Position(), 4));
  } else if (command == "GD") {
    Reply(FormatHex(m_BrakingDelay, 2));
  } else if (command == "GR") {
    Reply(std::string(1, ResolutionLetter(m_Resolution)));
  } else if (command == "GI") {
    // Assumption: "01" while the motor runs or brakes; only "00" is defined.
    Reply(Stopped() ? "00" : "01");
  } else if (command == "RL") {
    // Assumption: the resolution is remembered and reported; the speeds stay
    // in steps per second of the current resolution.
    m_Resolution = ControllerResolution::kLow;
  } else if (command == "RM") {
    m_Resolution = ControllerResolution::kMedium;
  } else if (command == "RH") {
    m_Resolution = ControllerResolution::kHigh;
  } else if (command == "FS") {
    SelectSpeed(ControllerSpeed::kSlow);
  } else if (command == "FM") {
    SelectSpeed(ControllerSpeed::kMedium);
  } else if (command == "FF") {
    SelectSpeed(ControllerSpeed::kFast);
  } else if (command == "FG" && Absolute()) {
    m_Mechanics.RunTowards(m_Target, true);
  } else if (command == "FN" && Absolute()) {
    // Assumption: FN is the go command without braking: GI reports the stop
    // as soon as the motor stands still.
    m_Mechanics.RunTowards(m_Target, false);
  } else if (command == "F+") {
    m_Mechanics.RunContinuously(1);
  } else if (command == "F-") {
    m_Mechanics.RunContinuously(-1);
  } else if (command == "FQ") {
    m_Mechanics.Stop();
  } else {
    // Unknown, or GP, FG, FN on a timed controller, which has no position
    // counter (assumption: it ignores them like any unknown command).
    return false;
  }
  return true;
}

bool ControllerModel::ExecuteWithParameter(std::string_view command, std::string_view parameter) {
  const std::optional<int32_t> value = ParseHex(parameter);
  if (!value) return false;
  if (command == "SD") {
    // Assumption: the delay is kept whole, so GD answers what SD set, also
    // beyond two digits; a negative delay brakes for no time.
    m_BrakingDelay = *value;
    m_Mechanics.BrakingDelay(std::chrono::milliseconds(*value));
  } else if (command == "SN" && Absolute()) {
    // The target is kept as sent; the end stops limit the run it starts.
    m_Target = *value;
  } else if (command == "SP" && Absolute()) {
    // Assumption: SP redefines the position without motion, clamped to the
    // end stops; a run in progress goes on with its remaining steps.
    m_Mechanics.Position(*value);
  } else {
    return false;
  }
  return true;
}

void ControllerModel::SelectSpeed(ControllerSpeed speed) {
  m_Speed = speed;
  switch (speed) {
    case ControllerSpeed::kSlow:
      m_Mechanics.StepsPerSecond(m_Config.slowSpeed);
      break;
    case ControllerSpeed::kMedium:
      m_Mechanics.StepsPerSecond(m_Config.mediumSpeed);
      break;
    case ControllerSpeed::kFast:
      m_Mechanics.StepsPerSecond(m_Config.fastSpeed);
      break;
  }
}

void ControllerModel::Reply(std::string value) {
  m_Pending.push_back({Now() + m_Config.replyLatency, std::move(value) + "#"});
}

void ControllerModel::ReleaseReplies(std::chrono::microseconds now) {
  while (!m_Pending.empty() && m_Pending.front().time <= now) {
    PendingReply& reply = m_Pending.front();
    m_Output += reply.text;
    m_Log.push_back({reply.time, FrameDirection::kSent, std::move(reply.text), true});
    m_Pending.pop_front();
  }
}

}  // namespace kavrel
