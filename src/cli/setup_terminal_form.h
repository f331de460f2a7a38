// The setup form on a text terminal (ncurses), for `kavrel config edit` and
// for SetupDialog when the driver runs under the command-line tool. It shows
// the fields of the layout table in two columns and applies the form's rules:
// the number boxes' key filter, OK saves all seventeen values (and tells the
// user which could not be stored), Cancel or Esc writes nothing.
// Keys: Tab / arrows move, Space ticks, selects or presses, Enter presses the
// focused button, Esc cancels, Alt+O and Alt+C are the buttons' access keys.
#pragma once

#include "platform/platform_services.h"
#include "setup/setup_presenter.h"

namespace kavrel {

class TerminalSetupPresenter : public SetupPresenter {
 public:
  // Fails with errors::kSetupFailure when standard input and output are not a
  // terminal that ncurses knows.
  void ShowModal(SetupForm& form) override;
  // True when the last ShowModal ended with OK.
  bool Saved() const { return m_Saved; }

 private:
  bool m_Saved = false;
};

enum class SetupOutcome { kSaved, kCancelled };

// Loads a setup form with a profile object of its own from `services` and
// shows it on the terminal; fails as SetupDialog's loading does.
SetupOutcome RunTerminalSetup(PlatformServices& services);

}  // namespace kavrel
