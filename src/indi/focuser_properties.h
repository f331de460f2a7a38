// The property vectors of the focuser, built from what the driver reports:
// the four that always stand, and those a link adds, which depend on whether
// the controller positions absolutely or runs timed moves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "indi/driver_calls.h"
#include "indi/property_vector.h"

namespace kavrel::indi {

struct DriverInfo {
  std::string name = "Kavrel";
  // What indiserver starts for this driver.
  std::string exec = "indi_kavrel_focus";
  std::string version;
};

// "1.0.0": the project's one version.
std::string ProjectVersion();

PropertyVector ConnectionVector(bool linked);
PropertyVector DriverInfoVector(const DriverInfo& info);
PropertyVector DevicePortVector(const std::string& path);
PropertyVector ConfigProcessVector();

// DEBUG: the frame trace, off at the start.
PropertyVector DebugVector();
// POLLING_PERIOD: how often the driver asks a moving controller (read-only:
// the driver's own rule fixes it).
PropertyVector PollingPeriodVector(int32_t milliseconds);
// Three stored positions and the switch that moves to one (absolute
// controllers only).
PropertyVector PresetsVector(const std::array<int32_t, 3>& positions, int32_t maxStep);
PropertyVector PresetGotoVector();

// In the order a link defines them. `position` is the last one read;
// `outward` the direction of the next relative or timed move.
std::vector<PropertyVector> LinkedVectors(const DriverSnapshot& snapshot, int32_t position,
                                          bool outward);

}  // namespace kavrel::indi
