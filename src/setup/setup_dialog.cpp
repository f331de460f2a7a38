// SetupDialog: refuses while linked, otherwise loads a fresh setup form with a
// profile object of its own and lets the platform's presenter show it.
#include "driver/focuser.h"
#include "errors/errors.h"
#include "setup/setup_form.h"
#include "setup/setup_presenter.h"

namespace kavrel {

void Focuser::SetupDialog() {
  if (IsConnected()) throw errors::LinkedConfiguration();
  SetupPresenter* presenter = m_Services.GetSetupPresenter();
  if (presenter == nullptr) {
    throw DriverError(errors::kSetupFailure, errors::kComponentSource,
                      "No setup dialog can be shown here.");
  }
  // Loading fails before anything is shown: a store failure or an unusable
  // "COM Port" reaches the caller unchanged.
  SetupForm form(m_Services.CreateProfile());
  form.Load();
  presenter->ShowModal(form);
}

}  // namespace kavrel
