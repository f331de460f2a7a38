// The posted setup form: read and checked on the HTTP thread, applied to the
// form on the apartment. Internal to the setup page (setup_page.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "alpaca/api/parameters.h"
#include "setup/setup_form.h"
#include "setup/setup_layout.h"

namespace kavrel::alpaca::setup_page_detail {

// One posted value for a field of the form, checked on the HTTP thread and
// applied to the form on the apartment.
struct PostedValue {
  const LayoutElement* element;
  std::string text;     // number boxes
  bool ticked = false;  // check boxes
};

struct PostedForm {
  std::optional<int> lbPort;
  std::string device;  // empty: the port table stays as it is
  std::vector<PostedValue> values;
  std::vector<std::string> selectedOptions;
};

PostedForm ParsePostedForm(const AlpacaParameters& posted);
void Apply(const PostedForm& posted, SetupForm& form);

}  // namespace kavrel::alpaca::setup_page_detail
