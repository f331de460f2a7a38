// Every error number, source and description that Kavrel raises itself.
// The driver's own errors keep the texts that ASCOM clients know; the
// platform errors (serial, profile, conversion) are ours, in 0x800406xx.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/driver_error.h"

namespace kavrel::errors {

constexpr int32_t Hresult(uint32_t value) { return static_cast<int32_t>(value); }

// Driver errors.
inline constexpr int32_t kInUse = 425;  // a COM failure 0x800A01A9 at the COM boundary
inline constexpr int32_t kNotImplemented = Hresult(0x80040400);
inline constexpr int32_t kNotLinked = Hresult(0x80040501);
inline constexpr int32_t kIncrementOutOfRange = Hresult(0x80040502);
inline constexpr int32_t kPositionOutOfRange = Hresult(0x80040503);
inline constexpr int32_t kLinkedConfiguration = Hresult(0x8004040F);

inline constexpr const char* kDriverSource = "Kavrel Focuser Driver";
inline constexpr const char* kComponentSource = "Kavrel";

inline constexpr const char* kInUseDescription =
    "Invalid object use: Only one program can use this Focuser.";
inline constexpr const char* kNotLinkedDescription =
    "The focuser is not connected to the specified COM port.";
inline constexpr const char* kIncrementOutOfRangeDescription =
    "The focuser move position magnitude is greater than MaxIncrement.";
inline constexpr const char* kPositionOutOfRangeDescription =
    "The focuser move position is invalid (<0 or >MaxStep).";
inline constexpr const char* kLinkedConfigurationDescription =
    "You cannot change the driver's configuration while it is connected.";

// Platform and conversion errors of our own.
inline constexpr int32_t kSerialFailure = Hresult(0x80040600);
inline constexpr int32_t kSerialTimeout = Hresult(0x80040601);
inline constexpr int32_t kProfileFailure = Hresult(0x80040602);
inline constexpr int32_t kConversionFailure = Hresult(0x80040603);
inline constexpr int32_t kOverflow = Hresult(0x80040604);
inline constexpr int32_t kSetupFailure = Hresult(0x80040605);
inline constexpr int32_t kUnreadableReply = Hresult(0x80040606);
inline constexpr int32_t kUnsendableSetting = Hresult(0x80040607);
inline constexpr int32_t kInterrupted = Hresult(0x80040608);
inline constexpr int32_t kTuningRefused = Hresult(0x80040609);
inline constexpr int32_t kUnexpected = Hresult(0x800406FF);

inline constexpr const char* kSerialSource = "Kavrel Serial";
inline constexpr const char* kProfileSource = "Kavrel Profile";
inline constexpr const char* kSettingsSource = "Kavrel Settings";
inline constexpr const char* kProtocolSource = "Kavrel Protocol";

// What the description of a serial port's failed open says when another
// program holds the port ("Serial port /dev/ttyUSB0 is in use by another
// program."), so that a front end can tell that case.
inline constexpr const char* kPortInUse = " is in use by another program";

// "Property <member> is not implemented in this driver." StepSize keeps its
// historic second blank: clients compare the text.
DriverError NotImplemented(std::string_view member);
inline constexpr const char* kStepSizeMember = "StepSize ";
inline constexpr const char* kTempCompMember = "TempComp";
inline constexpr const char* kTemperatureMember = "Temperature";
inline constexpr const char* kPositionMember = "Position";

DriverError InUse();
DriverError NotLinked();
DriverError IncrementOutOfRange();
DriverError PositionOutOfRange();
DriverError LinkedConfiguration();
DriverError Overflow(std::string_view what);
// New motion settings for a linked focuser, refused: `why` says what was
// wrong and what is accepted.
DriverError TuningRefused(const std::string& why);
inline constexpr const char* kTuningWhileMoving =
    "The focuser is moving: its motion settings change only while it stands still.";

}  // namespace kavrel::errors
