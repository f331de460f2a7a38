// The controller's command set: two-letter commands, framed as ":" + command
// text + "#". Only the five queries (GM, GD, GR, GP, GI) answer, with a reply
// that ends in "#".
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kavrel::commands {

inline constexpr std::string_view kFrameStart = ":";
inline constexpr std::string_view kTerminator = "#";

inline constexpr std::string_view kGetMode = "GM";  // "00": no absolute positioning
inline constexpr std::string_view kGetPosition = "GP";
inline constexpr std::string_view kGetBrakingDelay = "GD";
inline constexpr std::string_view kSetBrakingDelay = "SD";
inline constexpr std::string_view kGetResolution = "GR";  // "L", "M" or "H"
inline constexpr std::string_view kResolutionLow = "RL";
inline constexpr std::string_view kResolutionMedium = "RM";
inline constexpr std::string_view kResolutionHigh = "RH";
inline constexpr std::string_view kSetPosition = "SP";
inline constexpr std::string_view kSpeedSlow = "FS";
inline constexpr std::string_view kSpeedMedium = "FM";
inline constexpr std::string_view kSpeedFast = "FF";
inline constexpr std::string_view kSetTarget = "SN";
inline constexpr std::string_view kGo = "FG";
inline constexpr std::string_view kNudge = "FN";
inline constexpr std::string_view kGetMotion = "GI";  // "00": stopped
inline constexpr std::string_view kMoveOut = "F+";
inline constexpr std::string_view kMoveIn = "F-";
inline constexpr std::string_view kStop = "FQ";

inline constexpr std::string_view kStoppedReply = "00";
inline constexpr std::string_view kNoAbsolutePositioningReply = "00";

struct CommandInfo {
  std::string_view name;
  bool answers = false;
};

inline constexpr std::array<CommandInfo, 19> kCommandSet{{
    {kGetMode, true},
    {kGetPosition, true},
    {kGetBrakingDelay, true},
    {kSetBrakingDelay},
    {kGetResolution, true},
    {kResolutionLow},
    {kResolutionMedium},
    {kResolutionHigh},
    {kSetPosition},
    {kSpeedSlow},
    {kSpeedMedium},
    {kSpeedFast},
    {kSetTarget},
    {kGo},
    {kNudge},
    {kGetMotion, true},
    {kMoveOut},
    {kMoveIn},
    {kStop},
}};

// ":" + command text + "#".
std::string Frame(std::string_view commandText);

}  // namespace kavrel::commands
