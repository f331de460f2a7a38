// Shows the setup form of the driver to the user: a Windows dialog, a terminal
// form or a web page. The rules of the form (loading, saving, key filter) live
// in SetupForm; a presenter only displays it and reports OK or Cancel.
#pragma once

namespace kavrel {

class SetupForm;

class SetupPresenter {
 public:
  virtual ~SetupPresenter() = default;
  // Shows `form` modally and returns when the user has closed it. OK saves the
  // form (SetupForm::Save) and then tells the user which values could not be
  // stored, if any (DescribeStoreFailures); Cancel or closing writes nothing.
  virtual void ShowModal(SetupForm& form) = 0;
};

}  // namespace kavrel
