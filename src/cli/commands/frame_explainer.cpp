#include "cli/commands/frame_explainer.h"

#include <map>

#include "protocol/commands.h"
#include "protocol/hex_codec.h"

namespace kavrel::cli {
namespace {

namespace commands = kavrel::commands;

// Commands whose frame says all there is to say.
const std::map<std::string, std::string, std::less<>>& PlainCommands() {
  static const std::map<std::string, std::string, std::less<>> table{
      {std::string(commands::kGetMode), "does the controller keep an absolute position?"},
      {std::string(commands::kGetPosition), "where is the focuser?"},
      {std::string(commands::kGetBrakingDelay), "what is the braking delay?"},
      {std::string(commands::kGetResolution), "what is the step resolution?"},
      {std::string(commands::kResolutionLow), "set the resolution to low (X1)"},
      {std::string(commands::kResolutionMedium), "set the resolution to medium (X2)"},
      {std::string(commands::kResolutionHigh), "set the resolution to high (X4)"},
      {std::string(commands::kSpeedSlow), "select the slow speed"},
      {std::string(commands::kSpeedMedium), "select the medium speed"},
      {std::string(commands::kSpeedFast), "select the fast speed"},
      {std::string(commands::kGo), "go to the target"},
      {std::string(commands::kNudge), "nudge: go to the target again"},
      {std::string(commands::kGetMotion), "is the motor still running?"},
      {std::string(commands::kMoveOut), "run outward until told to stop"},
      {std::string(commands::kMoveIn), "run inward until told to stop"},
      {std::string(commands::kStop), "stop the motor"},
  };
  return table;
}

}  // namespace

std::string FrameExplainer::Explain(const WireEvent& event) {
  if (event.direction == WireEvent::Direction::Sent) return ExplainCommand(event.text);
  return ExplainReply(event.text);
}

std::string FrameExplainer::ExplainCommand(const std::string& frame) {
  if (frame.size() < 4 || frame.front() != ':' || frame.back() != '#') return "";
  const std::string command = frame.substr(1, 2);
  const std::string parameter = frame.substr(3, frame.size() - 4);
  for (const commands::CommandInfo& info : commands::kCommandSet) {
    if (info.name == command && info.answers) m_LastQuery = command;
  }
  const int32_t number = ParseHex(parameter);
  if (command == commands::kSetBrakingDelay) {
    return "set the braking delay to " + std::to_string(number) + " ms";
  }
  if (command == commands::kSetPosition) {
    return "the focuser is now at " + std::to_string(number) + " (new position)";
  }
  if (command == commands::kSetTarget) return "the target is " + std::to_string(number);
  const auto& table = PlainCommands();
  if (auto found = table.find(command); found != table.end()) return found->second;
  return "";
}

std::string FrameExplainer::ExplainReply(const std::string& reply) const {
  const std::string value = reply.substr(0, reply.find('#'));
  if (m_LastQuery == commands::kGetMode) {
    return value == commands::kNoAbsolutePositioningReply
               ? "no absolute position: moves are timed pulses"
               : "yes: moves go to step positions";
  }
  if (m_LastQuery == commands::kGetPosition) {
    return "at " + std::to_string(ParseHex(value));
  }
  if (m_LastQuery == commands::kGetBrakingDelay) {
    return std::to_string(ParseHex(value)) + " ms";
  }
  if (m_LastQuery == commands::kGetResolution) {
    if (value == "L") return "low (X1)";
    if (value == "M") return "medium (X2)";
    if (value == "H") return "high (X4)";
    return "unknown";
  }
  if (m_LastQuery == commands::kGetMotion) {
    return value == commands::kStoppedReply ? "stopped" : "still running";
  }
  return "";
}

}  // namespace kavrel::cli
