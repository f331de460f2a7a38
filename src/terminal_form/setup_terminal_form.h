// The setup form on a text terminal (ncurses), for `kavrel config edit` and
// for SetupDialog when the driver runs under the command-line tool. It shows
// the fields of the layout table in two columns and applies the form's rules:
// the number boxes' key filter, OK saves all seventeen values (and tells the
// user which could not be stored), Cancel or Esc writes nothing.
// Where the platform names serial devices, a line below the form picks the
// device for the selected COM port (stored in the port table on OK) and the
// next one says which device that port opens now and why.
// Keys, as in dialog or whiptail: Tab and Shift+Tab (or Down and Up) go down
// the left column, then the right one, stopping once per option group; Left
// and Right change the focused choice (the COM port, the device, a group's
// selection) or move in a number box, whose text is selected on arrival so
// that typing replaces it; Space ticks, selects or presses; Enter presses
// the focused button; Esc cancels; Alt+O and Alt+C are the buttons' access
// keys. A resize of the terminal redraws the form at once.
#pragma once

#include "platform/platform_services.h"
#include "platform/serial_device_choices.h"
#include "setup/setup_presenter.h"

namespace kavrel {

class TerminalSetupPresenter : public SetupPresenter {
 public:
  explicit TerminalSetupPresenter(SerialDeviceChoices* deviceChoices = nullptr)
      : m_DeviceChoices(deviceChoices) {}
  // Fails with errors::kSetupFailure when standard input and output are not a
  // terminal that ncurses knows.
  void ShowModal(SetupForm& form) override;
  // True when the last ShowModal ended with OK.
  bool Saved() const { return m_Saved; }

 private:
  SerialDeviceChoices* m_DeviceChoices = nullptr;
  bool m_Saved = false;
};

enum class SetupOutcome { kSaved, kCancelled };

// Loads a setup form with a profile object of its own from `services` and
// shows it on the terminal; fails as SetupDialog's loading does.
SetupOutcome RunTerminalSetup(PlatformServices& services);

}  // namespace kavrel
