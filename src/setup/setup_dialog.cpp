// SetupDialog: refuses while linked, otherwise shows the setup form.
#include "driver/errors.h"
#include "driver/focuser.h"
#include "setup/setup_presenter.h"

namespace kavrel {

void Focuser::SetupDialog() {
  if (IsConnected()) throw errors::LinkedConfiguration();
  if (m_Services.GetSetupPresenter() == nullptr) {
    throw DriverError(errors::kSetupFailure, errors::kComponentSource,
                      "No setup dialog can be shown here; use \"kavrel config\" to change the "
                      "settings.");
  }
  // The form itself (loading, showing, saving) is added with the setup form model.
  throw DriverError(errors::kSetupFailure, errors::kComponentSource,
                    "The setup form is not available in this build.");
}

}  // namespace kavrel
