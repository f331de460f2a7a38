#include "indi/focuser_properties.h"

#include <limits>

#include "indi/standard_names.h"

namespace kavrel::indi {
namespace {

#define KAVREL_TEXT(x) #x
#define KAVREL_VERSION_TEXT(major, minor, revision) \
  KAVREL_TEXT(major) "." KAVREL_TEXT(minor) "." KAVREL_TEXT(revision)

Member Switch(std::string name, std::string label, bool on) {
  Member member;
  member.name = std::move(name);
  member.label = std::move(label);
  member.on = on;
  return member;
}

Member Text(std::string name, std::string label, std::string text) {
  Member member;
  member.name = std::move(name);
  member.label = std::move(label);
  member.text = std::move(text);
  return member;
}

Member Number(std::string name, std::string label, double value, double minimum, double maximum) {
  Member member;
  member.name = std::move(name);
  member.label = std::move(label);
  member.value = value;
  member.minimum = minimum;
  member.maximum = maximum;
  return member;
}

PropertyVector Vector(VectorKind kind, std::string name, std::string label, std::string group,
                      Permission permission, std::vector<Member> members) {
  PropertyVector vector;
  vector.kind = kind;
  vector.name = std::move(name);
  vector.label = std::move(label);
  vector.group = std::move(group);
  vector.permission = permission;
  vector.members = std::move(members);
  return vector;
}

}  // namespace

std::string ProjectVersion() {
  return KAVREL_VERSION_TEXT(KAVREL_VERSION_MAJOR, KAVREL_VERSION_MINOR, KAVREL_VERSION_REVISION);
}

PropertyVector ConnectionVector(bool linked) {
  PropertyVector vector = Vector(VectorKind::Switch, names::kConnection, "Connection",
                                 names::kMainGroup, Permission::ReadWrite,
                                 {Switch(names::kConnect, "Connect", linked),
                                  Switch(names::kDisconnect, "Disconnect", !linked)});
  vector.state = linked ? PropertyState::Ok : PropertyState::Idle;
  // A link may wait out the controller's receive timeout on each of its queries.
  vector.timeoutSeconds = 60;
  return vector;
}

PropertyVector DriverInfoVector(const DriverInfo& info) {
  PropertyVector vector =
      Vector(VectorKind::Text, names::kDriverInfo, "Driver Info", names::kGeneralGroup,
             Permission::ReadOnly,
             {Text("DRIVER_NAME", "Name", info.name), Text("DRIVER_EXEC", "Exec", info.exec),
              Text("DRIVER_VERSION", "Version", info.version),
              Text("DRIVER_INTERFACE", "Interface", names::kFocuserInterface)});
  vector.state = PropertyState::Idle;
  return vector;
}

PropertyVector DevicePortVector(const std::string& path) {
  PropertyVector vector =
      Vector(VectorKind::Text, names::kDevicePort, "Ports", names::kConnectionGroup,
             Permission::ReadWrite, {Text(names::kPort, "Port", path)});
  return vector;
}

PropertyVector ConfigProcessVector() {
  PropertyVector vector =
      Vector(VectorKind::Switch, names::kConfigProcess, "Configuration", names::kOptionsGroup,
             Permission::ReadWrite,
             {Switch(names::kConfigLoad, "Load", false), Switch(names::kConfigSave, "Save", false),
              Switch(names::kConfigDefault, "Default", false),
              Switch(names::kConfigPurge, "Purge", false)});
  vector.rule = SwitchRule::AtMostOne;
  return vector;
}

PropertyVector DebugVector() {
  PropertyVector vector = Vector(VectorKind::Switch, names::kDebug, "Debug", names::kOptionsGroup,
                                 Permission::ReadWrite,
                                 {Switch(names::kDebugEnable, "Enable", false),
                                  Switch(names::kDebugDisable, "Disable", true)});
  vector.state = PropertyState::Ok;
  return vector;
}

PropertyVector PollingPeriodVector(int32_t milliseconds) {
  PropertyVector vector = Vector(VectorKind::Number, names::kPollingPeriod, "Polling",
                                 names::kOptionsGroup, Permission::ReadOnly,
                                 {Number(names::kPollingPeriodValue, "Period (ms)", milliseconds,
                                         milliseconds, milliseconds)});
  vector.state = PropertyState::Ok;
  return vector;
}

PropertyVector PresetsVector(const std::array<int32_t, 3>& positions, int32_t maxStep) {
  std::vector<Member> members;
  for (size_t index = 0; index < positions.size(); ++index) {
    members.push_back(Number(names::kPresetMembers[index], "Preset " + std::to_string(index + 1),
                             positions[index], 0, maxStep));
  }
  PropertyVector vector = Vector(VectorKind::Number, names::kPresets, "Presets",
                                 names::kPresetsGroup, Permission::ReadWrite, std::move(members));
  vector.state = PropertyState::Ok;
  return vector;
}

PropertyVector PresetGotoVector() {
  std::vector<Member> members;
  for (size_t index = 0; index < 3; ++index) {
    members.push_back(
        Switch(names::kPresetMembers[index], "Preset " + std::to_string(index + 1), false));
  }
  PropertyVector vector = Vector(VectorKind::Switch, names::kPresetGoto, "Goto",
                                 names::kPresetsGroup, Permission::ReadWrite, std::move(members));
  vector.rule = SwitchRule::AtMostOne;
  vector.timeoutSeconds = 300;
  return vector;
}

std::vector<PropertyVector> LinkedVectors(const DriverSnapshot& snapshot, int32_t position,
                                          bool outward) {
  std::vector<PropertyVector> vectors;
  // A move may take minutes; clients should not give up on it early.
  constexpr int kMoveTimeoutSeconds = 300;
  if (snapshot.absolute) {
    PropertyVector absolute =
        Vector(VectorKind::Number, names::kAbsolutePosition, "Absolute Position", names::kMainGroup,
               Permission::ReadWrite,
               {Number(names::kAbsolutePositionValue, "Steps", position, 0, snapshot.maxStep)});
    absolute.state = PropertyState::Ok;
    absolute.timeoutSeconds = kMoveTimeoutSeconds;
    vectors.push_back(std::move(absolute));
  } else {
    PropertyVector timer = Vector(
        VectorKind::Number, names::kFocusTimer, "Timer", names::kMainGroup, Permission::ReadWrite,
        {Number(names::kFocusTimerValue, "Duration (ms)", 0, 0, snapshot.maxIncrement)});
    timer.timeoutSeconds = kMoveTimeoutSeconds;
    vectors.push_back(std::move(timer));
  }
  PropertyVector relative =
      Vector(VectorKind::Number, names::kRelativePosition, "Relative Position", names::kMainGroup,
             Permission::ReadWrite,
             {Number(names::kRelativePositionValue, "Steps", 0, 0, snapshot.maxIncrement)});
  relative.timeoutSeconds = kMoveTimeoutSeconds;
  vectors.push_back(std::move(relative));
  if (snapshot.absolute) {
    PropertyVector maximum = Vector(VectorKind::Number, names::kFocusMax, "Max Step",
                                    names::kMainGroup, Permission::ReadWrite,
                                    {Number(names::kFocusMaxValue, "Steps", snapshot.maxStep, 1,
                                            std::numeric_limits<int32_t>::max())});
    maximum.state = PropertyState::Ok;
    vectors.push_back(std::move(maximum));
  }
  PropertyVector motion = Vector(VectorKind::Switch, names::kFocusMotion, "Direction",
                                 names::kMainGroup, Permission::ReadWrite,
                                 {Switch(names::kFocusInward, "Focus In", !outward),
                                  Switch(names::kFocusOutward, "Focus Out", outward)});
  motion.state = PropertyState::Ok;
  vectors.push_back(std::move(motion));
  PropertyVector abort =
      Vector(VectorKind::Switch, names::kAbortMotion, "Abort Motion", names::kMainGroup,
             Permission::ReadWrite, {Switch(names::kAbort, "Abort", false)});
  abort.rule = SwitchRule::AtMostOne;
  vectors.push_back(std::move(abort));
  return vectors;
}

}  // namespace kavrel::indi
