// The names of the INDI properties and members this device offers: INDI's
// standard focuser names wherever one exists, so that every client knows them.
#pragma once

namespace kavrel::indi::names {

inline constexpr const char* kConnection = "CONNECTION";
inline constexpr const char* kConnect = "CONNECT";
inline constexpr const char* kDisconnect = "DISCONNECT";
inline constexpr const char* kDriverInfo = "DRIVER_INFO";
inline constexpr const char* kDevicePort = "DEVICE_PORT";
inline constexpr const char* kPort = "PORT";
inline constexpr const char* kConfigProcess = "CONFIG_PROCESS";
inline constexpr const char* kConfigLoad = "CONFIG_LOAD";
inline constexpr const char* kConfigSave = "CONFIG_SAVE";
inline constexpr const char* kConfigDefault = "CONFIG_DEFAULT";
inline constexpr const char* kConfigPurge = "CONFIG_PURGE";

inline constexpr const char* kAbsolutePosition = "ABS_FOCUS_POSITION";
inline constexpr const char* kAbsolutePositionValue = "FOCUS_ABSOLUTE_POSITION";
inline constexpr const char* kRelativePosition = "REL_FOCUS_POSITION";
inline constexpr const char* kRelativePositionValue = "FOCUS_RELATIVE_POSITION";
inline constexpr const char* kFocusMax = "FOCUS_MAX";
inline constexpr const char* kFocusMaxValue = "FOCUS_MAX_VALUE";
inline constexpr const char* kFocusTimer = "FOCUS_TIMER";
inline constexpr const char* kFocusTimerValue = "FOCUS_TIMER_VALUE";
inline constexpr const char* kFocusMotion = "FOCUS_MOTION";
inline constexpr const char* kFocusInward = "FOCUS_INWARD";
inline constexpr const char* kFocusOutward = "FOCUS_OUTWARD";
inline constexpr const char* kAbortMotion = "FOCUS_ABORT_MOTION";
inline constexpr const char* kAbort = "ABORT";

inline constexpr const char* kBacklashToggle = "FOCUS_BACKLASH_TOGGLE";
inline constexpr const char* kEnabled = "INDI_ENABLED";
inline constexpr const char* kDisabled = "INDI_DISABLED";
inline constexpr const char* kBacklashSteps = "FOCUS_BACKLASH_STEPS";
inline constexpr const char* kBacklashValue = "FOCUS_BACKLASH_VALUE";

inline constexpr const char* kPresets = "Presets";
inline constexpr const char* kPresetGoto = "Goto";
inline constexpr const char* kPresetMembers[] = {"PRESET_1", "PRESET_2", "PRESET_3"};
inline constexpr const char* kDebug = "DEBUG";
inline constexpr const char* kDebugEnable = "DEBUG_ENABLE";
inline constexpr const char* kDebugDisable = "DEBUG_DISABLE";
inline constexpr const char* kPollingPeriod = "POLLING_PERIOD";
inline constexpr const char* kPollingPeriodValue = "PERIOD_MS";

// The groups (tabs) clients sort properties into.
inline constexpr const char* kMainGroup = "Main Control";
inline constexpr const char* kConnectionGroup = "Connection";
inline constexpr const char* kOptionsGroup = "Options";
inline constexpr const char* kGeneralGroup = "General Info";
inline constexpr const char* kSettingsGroup = "Settings";
inline constexpr const char* kPresetsGroup = "Presets";

// DRIVER_INTERFACE: INDI's focuser interface bit.
inline constexpr const char* kFocuserInterface = "8";

}  // namespace kavrel::indi::names
