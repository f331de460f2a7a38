// The Kavrel focuser as one INDI device: it answers getProperties, takes the
// new*Vector messages clients send, turns them into driver calls and tells
// every client what became of them. It runs on one thread of its own (the
// network's, in the server), never blocks on the driver, and trusts nothing
// it is sent: a message it cannot use changes nothing and is reported with
// one log line and, where it names this device, to its sender: the property
// as it stands, Alert, and why.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "indi/device_port.h"
#include "indi/driver_calls.h"
#include "indi/focuser_properties.h"
#include "indi/member_values.h"
#include "indi/outbox.h"
#include "indi/property_vector.h"
#include "indi/settings_properties.h"
#include "indi/wire_trace.h"
#include "indi/xml_element.h"
#include "platform/platform_services.h"

namespace kavrel::indi {

struct DeviceOptions {
  // INDI keys its configuration and clients' panels by device name.
  std::string name = "Kavrel";
  DriverInfo info;
  // The device DEVICE_PORT shows at first, when read beforehand; else Start
  // reads it.
  std::optional<ResolvedDevice> port;
  // The tunable settings as stored, when read beforehand; else Start reads them.
  std::optional<kavrel::settings::SettingTexts> settings;
  // The frames of the Focuser's serial port, for DEBUG; without it the
  // switch has nothing to show. Must outlive the device.
  WireTrace* wireTrace = nullptr;
};

class FocuserDevice {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Log = std::function<void(const std::string&)>;

  // `services` are the Focuser's own (the profile store and port table are
  // used on its apartment). All members run on the device's thread.
  FocuserDevice(DeviceOptions options, DriverCalls& calls, PlatformServices& services,
                Outbox& outbox, Clock clock, Log log);
  ~FocuserDevice();
  FocuserDevice(const FocuserDevice&) = delete;
  FocuserDevice& operator=(const FocuserDevice&) = delete;

  // Shows the device DEVICE_PORT names; clients may arrive at once.
  void Start();
  void Receive(ClientId client, const XmlElement& message);
  // What the stream reader could not use.
  void Refused(ClientId client, const std::string& reason);
  void ClientGone(ClientId client);

  // The device name the clients address it by.
  const std::string& Name() const { return m_Options.name; }
  bool Linked() const { return m_Link.linked; }
  bool MotionInProgress() const { return !m_Moves.accepted.empty(); }

 private:
  using Outcome = DriverCalls::Outcome;
  using Values = std::vector<MemberValue>;

  // One accepted move. Its identity orders it against aborts: an abort ends
  // the motions accepted before it, never one accepted after.
  struct Motion {
    uint64_t id = 0;
    std::vector<std::string> busy;  // properties that report it
    // What its Busy says, and its Ok where no position tells the end.
    std::string starting;
    std::string done;
    // The steps or milliseconds asked for, shown by the first property.
    std::optional<double> requested;
  };

  // What one client was told: the properties it asked for (all of this
  // device's, or some by name) and those whose definition it was sent.
  // Updates and deletions go only where the definition went.
  struct ClientView {
    bool everything = false;
    std::set<std::string> asked;
    std::set<std::string> defined;
  };

  // What a writable property does with the values a client sent, once they
  // have been checked against its members and its switch rule.
  using Handler = std::function<void(FocuserDevice&, ClientId, PropertyVector&, const Values&)>;
  struct Route {
    std::string_view property;
    Handler handler;
  };
  // Every writable property but the settings' table, which routes itself.
  static const std::vector<Route>& Routes();

  // The messages clients send (focuser_device.cpp).
  void NewVector(ClientId client, const XmlElement& message, VectorKind kind);
  void Apply(ClientId client, PropertyVector& property, const Values& values);
  // The shape of a change a client asks for: `property` goes Busy at once,
  // `work` runs on the apartment, and the property (when it still stands)
  // ends Ok with what `succeeded` makes of the outcome, or Alert with
  // `failed`'s words and the driver's error.
  using Ending = std::function<std::string(const Outcome&)>;
  void ChangeThroughDriver(const std::string& property, DriverCalls::Work work, Ending succeeded,
                           Ending failed);
  void Debug(bool on);
  void DebugLine(const std::string& line);

  // Connection and port (focuser_device_connection.cpp).
  void ReadPort();
  void ShowPort(const ResolvedDevice& port);
  void Connection(bool connect);
  void LinkDone(const Outcome& outcome, const std::array<int32_t, 3>& presets);
  void UnlinkDone(const Outcome& outcome);
  // Deletes what a link defined and shows CONNECTION disconnected.
  void Unlinked(PropertyState state, const std::string& message);
  void DriverFailed(const Outcome& outcome);
  void SetPort(ClientId client, const std::string& path);

  // Settings (focuser_device_settings.cpp).
  void ReadSettings();
  void ConfigProcess(ClientId client, const std::string& action);
  void SetSetting(ClientId client, const SettingProperty& setting, const Values& values);
  void SetFocusMax(ClientId client, double value);
  // Writes settings: through the driver while linked (it takes them for
  // the next move), else into the profile store for the next link.
  void StoreSettings(const std::string& property, SettingWrites writes);
  // Defines the settings the first time, else sends their new values.
  void ShowSettings(const settings::SettingTexts& texts);
  // Max Step and Max Increment as the driver now holds them.
  void ShowLimits(const DriverSnapshot& snapshot);

  // Presets (focuser_device_presets.cpp).
  void SetPresets(ClientId client, const Values& values);
  void GotoPreset(ClientId client, const std::string& member);

  // Motion (focuser_device_motion.cpp).
  void FocusMotion(bool outward);
  void MoveAbsolute(ClientId client, double target);
  void MoveRelative(ClientId client, double steps);
  void MoveTimed(ClientId client, double milliseconds);
  // The whole count a relative or timed move asks for, within Max
  // Increment; nullopt when refused, the sender told why (`move` and `unit`
  // name it, `note` says how Max Increment applies).
  std::optional<int32_t> CountWithinMaxIncrement(ClientId client, const char* property,
                                                 double asked, const char* move, const char* unit,
                                                 const char* note);
  // `count` steps (or milliseconds) in the direction FOCUS_MOTION holds,
  // with no position to tell the end: `done` says it.
  void MoveBy(ClientId client, const char* property, int32_t count, const std::string& starting,
              const std::string& done);
  void StartMotion(ClientId client, Motion motion, DriverCalls::Work work);
  void MotionStarted(uint64_t id, const Outcome& outcome);
  // The newest motion no abort covers, or nullptr.
  Motion* LiveMotion();
  Motion* LiveMotion(uint64_t id);
  // Waits for the motor to stop, hearing the positions read on the way.
  void WatchMotion(uint64_t id);
  // A position the driver read while the move runs: a Busy update of
  // ABS_FOCUS_POSITION when it is part of the move and the value is new.
  void MotionProgress(uint64_t id, int32_t position);
  void MotionStopped(uint64_t id, const Outcome& outcome);
  // A move or a halt whose call had no answer by its deadline may still run
  // once the controller answers: when the focuser has stopped, the position
  // read then goes out with what became of it, so no client is left
  // guessing where the focuser is.
  enum class LateWork { Move, Halt };
  void LateStopped(const Outcome& outcome, LateWork work);
  void Abort();
  void AbortDone(uint64_t covered, const Outcome& outcome);
  // Every property of the motion in `state`, the position shown where known;
  // a property a newer motion reports is left to that one.
  void EndMotion(uint64_t id, PropertyState state, const std::string& message);
  void EndEveryMotion(PropertyState state, const std::string& message);
  // The position the work read, where it read one.
  void ShowPosition(const Outcome& outcome);

  // Who hears what (focuser_device_routing.cpp).
  void GetProperties(ClientId client, const XmlElement& message);
  PropertyVector* Find(const std::string& name);
  std::vector<PropertyVector*> Defined();
  // To every client that asked for it.
  void Define(const PropertyVector& property);
  // To every client that was sent its definition.
  void Publish(const PropertyVector& property, const std::string& message = {});
  // The same with the number members' limits, once they have moved.
  void PublishLimits(const PropertyVector& property);
  void SendWhereDefined(const std::string& name, const std::string& xml);
  void Delete(const std::string& name);
  void Tell(const std::string& message);
  // A refused new*Vector: the sender hears the property as it stands, Alert,
  // and why (`keepState`: the state stays, as for a move refused while the
  // move it reports runs).
  void Refuse(ClientId client, const PropertyVector& property, const std::string& reason,
              bool keepState = false);
  void RefuseToClient(ClientId client, const std::string& reason);
  std::string Now() const;
  static std::string Describe(const DriverError& error);
  static std::string Describe(const std::exception_ptr& error);

  DeviceOptions m_Options;
  DriverCalls& m_Calls;
  PlatformServices& m_Services;
  Outbox& m_Outbox;
  Clock m_Clock;
  Log m_Log;

  PropertyVector m_DriverInfo;
  PropertyVector m_Debug;
  PropertyVector m_PollingPeriod;
  // When the message being handled arrived, by the calls' clock: the
  // deadline of the driver calls it makes counts from there.
  std::chrono::microseconds m_Arrived{0};
  std::map<ClientId, ClientView> m_Clients;

  // Connection and port: CONNECTION, DEVICE_PORT and what a link defines.
  struct LinkState {
    PropertyVector connection = ConnectionVector(false);
    PropertyVector devicePort = DevicePortVector("");
    std::vector<PropertyVector> definedByLink;
    bool linked = false;
    bool connecting = false;
    bool disconnecting = false;
    // A connect that came while the unlink ran: carried out after it, with
    // the deadline of its own arrival.
    std::optional<std::chrono::microseconds> connectAfterUnlink;
    // The driver's state as the last call that linked or tuned it left it.
    DriverSnapshot driver;
  } m_Link;

  // Motion: the moves accepted and what the next one starts from.
  struct MoveState {
    // The position last read, and the direction of the next relative or
    // timed move.
    int32_t position = 0;
    bool outward = false;
    // Oldest first: motions an abort covers until its halt has answered,
    // and at most one live one, the newest.
    std::vector<Motion> accepted;
    uint64_t nextId = 1;
    // The newest motion the aborts so far cover; the apartment reads it
    // too, so that a move an abort overtook in the queue never starts.
    uint64_t abortedThrough = 0;
    std::shared_ptr<std::atomic<uint64_t>> abortedForDriver =
        std::make_shared<std::atomic<uint64_t>>(0);
  } m_Moves;

  // Settings: CONFIG_PROCESS and the tunable settings as last read.
  struct SettingsState {
    PropertyVector configProcess = ConfigProcessVector();
    std::vector<PropertyVector> vectors;
    settings::SettingTexts texts;
  } m_Settings;
};

}  // namespace kavrel::indi
