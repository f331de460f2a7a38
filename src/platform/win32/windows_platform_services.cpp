#include "platform/win32/windows_platform_services.h"

#include "platform/win32/registry_profile.h"
#include "platform/win32/win32_serial.h"
#include "setup/setup_presenter.h"

// The setup dialog is written in its own files of this folder; until they
// exist, SetupDialog reports that no presenter is available.
#if __has_include("platform/win32/setup_dialog.h")
#include "platform/win32/setup_dialog.h"
#define KAVREL_HAS_SETUP_DIALOG 1
#endif

namespace kavrel::win32 {

WindowsPlatformServices::WindowsPlatformServices() {
#ifdef KAVREL_HAS_SETUP_DIALOG
  m_SetupPresenter = std::make_unique<DialogPresenter>();
#endif
}

WindowsPlatformServices::~WindowsPlatformServices() = default;

Apartment& WindowsPlatformServices::GetApartment() { return m_Apartment; }

std::unique_ptr<HelperSerial> WindowsPlatformServices::CreateSerial() {
  return std::make_unique<Win32Serial>();
}

std::unique_ptr<HelperProfile> WindowsPlatformServices::CreateProfile() {
  return std::make_unique<RegistryProfile>();
}

SetupPresenter* WindowsPlatformServices::GetSetupPresenter() { return m_SetupPresenter.get(); }

}  // namespace kavrel::win32
