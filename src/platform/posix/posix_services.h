// What a Focuser gets on POSIX: the apartment it runs on, PosixSerial ports
// whose device comes from the --device override, the port table or
// /dev/ttyS{n-1}, TomlProfile stores in the profile directory, and the
// serial devices of $KAVREL_DEVICE_DIR (else /dev) for the setup forms. The front
// end may hand in the presenter that shows the setup form.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "identity/driver_identity.h"
#include "platform/platform_services.h"
#include "platform/posix/serial/device_path_resolver.h"
#include "platform/posix/serial/port_table.h"
#include "platform/posix/serial/posix_device_choices.h"

namespace kavrel {

struct PosixOptions {
  // --profile DIR; without it the environment decides (see ResolveProfileDirectory).
  std::optional<std::filesystem::path> profileDirectory;
  // --device PATH: the device every port number opens in this run.
  std::optional<std::string> devicePath;
  // Why devicePath is opened, as the forms and messages say it.
  std::string deviceOrigin = "given with --device";
  // The focuser whose settings and port table these services use (see
  // FocuserList); the first focuser's by default.
  std::string focuserDriverId = kDriverId;
  // Readable when waiting receives must end (see PosixSerial); -1 for none.
  int interruptDescriptor = -1;
};

class PosixServices : public PlatformServices {
 public:
  // The profile directory is settled here; nothing is created until a write.
  explicit PosixServices(Apartment& apartment, PosixOptions options = {});

  Apartment& GetApartment() override { return m_Apartment; }
  std::unique_ptr<HelperSerial> CreateSerial() override;
  std::unique_ptr<HelperProfile> CreateProfile() override;
  SetupPresenter* GetSetupPresenter() override { return m_SetupPresenter; }
  SerialDeviceChoices* GetSerialDeviceChoices() override { return &m_DeviceChoices; }

  // Not owned; nullptr again when the presenter goes away.
  void SetSetupPresenter(SetupPresenter* presenter) { m_SetupPresenter = presenter; }
  const std::filesystem::path& ProfileDirectory() const { return m_ProfileDirectory; }
  // The driver ID the focuser of these services is kept under.
  const std::string& FocuserEntry() const { return m_FocuserDriverId; }
  // The table `kavrel config port N PATH` edits, kept in Focuser.toml.
  PortTable Ports() const { return PortTable(m_ProfileDirectory, kDeviceType, m_FocuserDriverId); }
  DevicePathResolver Resolver() const;

 private:
  Apartment& m_Apartment;
  std::filesystem::path m_ProfileDirectory;
  std::string m_FocuserDriverId;
  std::optional<std::string> m_DevicePath;
  std::string m_DeviceOrigin;
  int m_InterruptDescriptor = -1;
  SetupPresenter* m_SetupPresenter = nullptr;
  PosixDeviceChoices m_DeviceChoices;
};

}  // namespace kavrel
