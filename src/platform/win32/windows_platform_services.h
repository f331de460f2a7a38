// What a Focuser gets on Windows: an apartment bound to the creating thread
// (window-message timers), serial ports \\.\COMn, the registry profile store
// and the setup dialog.
#pragma once

#include <memory>

#include "platform/platform_services.h"
#include "platform/win32/window_apartment.h"

namespace kavrel::win32 {

class WindowsPlatformServices final : public PlatformServices {
 public:
  // Binds the apartment to the calling thread.
  WindowsPlatformServices();
  ~WindowsPlatformServices() override;

  Apartment& GetApartment() override;
  std::unique_ptr<HelperSerial> CreateSerial() override;
  std::unique_ptr<HelperProfile> CreateProfile() override;
  SetupPresenter* GetSetupPresenter() override;

 private:
  WindowApartment m_Apartment;
  std::unique_ptr<SetupPresenter> m_SetupPresenter;
};

}  // namespace kavrel::win32
