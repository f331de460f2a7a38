// The Windows setup dialog frmSetup: a modal, topmost window built from the
// layout table (one pixel per 15 twips, client area 409 x 529), showing a
// SetupForm. It is owned by the window that was active when it opened, which
// is disabled while it shows. OK saves the form and then tells the user in a message box which
// values could not be stored; Cancel, Esc or closing writes nothing. The logo
// opens the ASCOM standards web site. Control IDs are kFirstControlId plus
// the element's index in kSetupLayout, except cmdCancel, which is IDCANCEL so
// that Esc presses it.
#pragma once

#include "setup/setup_presenter.h"

namespace kavrel::win32 {

inline constexpr int kFirstControlId = 1000;
inline constexpr const char* kSetupWindowClass = "KavrelSetupDialog";

class DialogPresenter : public SetupPresenter {
 public:
  // Runs its own message loop on the calling thread until the dialog closes.
  // Fails with errors::kSetupFailure when the window cannot be created.
  void ShowModal(SetupForm& form) override;
};

}  // namespace kavrel::win32
