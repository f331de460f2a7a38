// The Kavrel focuser as one INDI device: it answers getProperties, takes the
// new*Vector messages clients send, turns them into driver calls and tells
// every client what became of them. It runs on one thread of its own (the
// network's, in the server), never blocks on the driver, and trusts nothing
// it is sent: a message it cannot use changes nothing and is reported with
// one log line, and to the client too where it names this device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "indi/device_port.h"
#include "indi/driver_calls.h"
#include "indi/focuser_properties.h"
#include "indi/member_values.h"
#include "indi/outbox.h"
#include "indi/property_vector.h"
#include "indi/settings_properties.h"
#include "indi/xml_element.h"
#include "platform/platform_services.h"

namespace kavrel::indi {

struct DeviceOptions {
  // INDI keys its configuration and clients' panels by device name.
  std::string name = "Kavrel";
  DriverInfo info;
  // The device DEVICE_PORT shows at first, when read beforehand; else Start
  // reads it.
  std::optional<PortInEffect> port;
  // The tunable settings as stored, when read beforehand; else Start reads them.
  std::optional<SettingTexts> settings;
};

class FocuserDevice {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Log = std::function<void(const std::string&)>;

  // `services` are the Focuser's own (the profile store and port table are
  // used on its apartment). All members run on the device's thread.
  FocuserDevice(DeviceOptions options, DriverCalls& calls, PlatformServices& services,
                Outbox& outbox, Clock clock, Log log);
  FocuserDevice(const FocuserDevice&) = delete;
  FocuserDevice& operator=(const FocuserDevice&) = delete;

  // Shows the device DEVICE_PORT names; clients may arrive at once.
  void Start();
  void Receive(ClientId client, const XmlElement& message);
  // What the stream reader could not use.
  void Refused(ClientId client, const std::string& reason);
  void ClientGone(ClientId client);

  bool Linked() const { return m_Linked; }
  bool MotionInProgress() const { return m_Motion.has_value(); }

 private:
  struct Motion {
    uint64_t id = 0;
    std::vector<std::string> busy;  // properties that report it
  };

  void GetProperties(ClientId client, const XmlElement& message);
  void NewVector(ClientId client, const XmlElement& message, VectorKind kind);
  void Apply(ClientId client, PropertyVector& property,
             const std::vector<struct MemberValue>& values);

  void DriverFailed(const CallOutcome& outcome);
  // Deletes what a link defined and shows CONNECTION disconnected.
  void Unlinked(PropertyState state, const std::string& message);
  void Connection(bool connect);
  void LinkDone(const CallOutcome& outcome);
  void UnlinkDone(const CallOutcome& outcome);
  void SetPort(const std::string& path);
  void ConfigProcess(const std::string& action);
  void FocusMotion(bool outward);
  void SetSetting(ClientId client, const SettingProperty& setting,
                  const std::vector<MemberValue>& values);
  // Redefines the settings when their permission changes (linked or not),
  // else sends their new values.
  void ShowSettings(const SettingTexts& texts, bool redefine);

  // Motion (focuser_device_motion.cpp).
  void MoveAbsolute(double target);
  void MoveRelative(double steps);
  void MoveTimed(double milliseconds);
  void StartMotion(std::vector<std::string> busy, DriverCalls::Work work);
  void MotionStarted(uint64_t id, const CallOutcome& outcome);
  // Waits for the motor to stop, hearing the positions read on the way.
  void WatchMotion(uint64_t id);
  // A position the driver read while the move runs: a Busy update of
  // ABS_FOCUS_POSITION when it is part of the move and the value is new.
  void MotionProgress(uint64_t id, int32_t position);
  void MotionStopped(uint64_t id, const CallOutcome& outcome);
  // A move or a halt whose call had no answer by its deadline may still run
  // once the controller answers: when the focuser has stopped, the position
  // read then goes out with what became of it, so no client is left
  // guessing where the focuser is.
  enum class LateWork { Move, Halt };
  void LateStopped(const CallOutcome& outcome, LateWork work);
  void Abort();
  void AbortDone(const CallOutcome& outcome);
  // Every property of the motion in `state`, the position shown where known.
  void EndMotion(PropertyState state, const std::string& message);
  void ShowPosition(const std::optional<DriverSnapshot>& snapshot);

  PropertyVector* Find(const std::string& name);
  std::vector<PropertyVector*> Defined();
  void Publish(PropertyVector& property, const std::string& message = {});
  void Tell(const std::string& message);
  void RefuseToClient(ClientId client, const std::string& reason);
  std::string Now() const;
  static std::string Describe(const DriverError& error);

  DeviceOptions m_Options;
  DriverCalls& m_Calls;
  PlatformServices& m_Services;
  Outbox& m_Outbox;
  Clock m_Clock;
  Log m_Log;

  PropertyVector m_Connection;
  PropertyVector m_DriverInfo;
  PropertyVector m_DevicePort;
  PropertyVector m_ConfigProcess;
  std::vector<PropertyVector> m_SettingVectors;
  SettingTexts m_SettingTexts;
  std::vector<PropertyVector> m_LinkedVectors;

  // When the message being handled arrived, by the calls' clock: the
  // deadline of the driver calls it makes counts from there.
  std::chrono::microseconds m_Arrived{0};
  bool m_Linked = false;
  bool m_Connecting = false;
  DriverSnapshot m_Snapshot;
  int32_t m_Position = 0;
  bool m_Outward = false;
  std::optional<Motion> m_Motion;
  uint64_t m_NextMotionId = 1;
};

}  // namespace kavrel::indi
