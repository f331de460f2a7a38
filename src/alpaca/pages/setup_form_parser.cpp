#include "alpaca/pages/setup_form_parser.h"

#include <memory>
#include <utility>
#include <vector>

#include "alpaca/pages/html.h"
#include "alpaca/pages/setup_device_choice.h"
#include "errors/errors.h"
#include "setup/number_box_filter.h"
#include "setup/setup_form.h"
#include "setup/setup_layout.h"
#include "setup/standards_site.h"

namespace kavrel::alpaca::setup_page_detail {

// The posted fields; a field the page always sends that is missing, or a
// value no control of the page can post, is refused.
PostedForm ParsePostedForm(const AlpacaParameters& posted) {
  PostedForm form;
  const std::string& port = posted.RequiredText("lbPort");
  std::optional<uint32_t> portNumber = ParseUint32(port);
  if (!portNumber || *portNumber > kPortEntries.size()) {
    throw ParameterError("lbPort is not an entry of the list: \"" + port + "\"");
  }
  if (*portNumber > 0) form.lbPort = static_cast<int>(*portNumber) - 1;
  if (const std::string* device = posted.Find(kDeviceField)) form.device = *device;
  std::vector<std::string_view> groups;
  for (const LayoutElement& element : kSetupLayout) {
    if (element.kind == ElementKind::kNumberBox) {
      form.values.push_back({&element, posted.RequiredText(element.name)});
    } else if (element.kind == ElementKind::kCheckBox) {
      form.values.push_back({&element, "", posted.Find(element.name) != nullptr});
    } else if (element.kind == ElementKind::kOptionButton &&
               (groups.empty() || groups.back() != element.container)) {
      groups.push_back(element.container);
    }
  }
  for (std::string_view group : groups) {
    const std::string& selected = posted.RequiredText(group);
    const LayoutElement* option = FindLayoutElement(selected);
    if (option == nullptr || option->kind != ElementKind::kOptionButton ||
        option->container != group) {
      throw ParameterError(std::string(group) + " names no option button of its frame: \"" +
                           selected + "\"");
    }
    form.selectedOptions.push_back(selected);
  }
  return form;
}

void Apply(const PostedForm& posted, SetupForm& form) {
  form.Fields().lbPort = posted.lbPort;
  for (const PostedValue& value : posted.values) {
    if (value.element->kind == ElementKind::kNumberBox) {
      *form.NumberBoxText(value.element->name) = value.text;
    } else {
      *form.ChoiceValue(value.element->name) = value.ticked;
    }
  }
  for (const std::string& option : posted.selectedOptions) form.SelectOption(option);
  // Not posted, and shown again when a refused form comes back.
  form.Fields().lblDriverInfo = DriverInfoCaption();
  form.Fields().lblDriverNote = kDriverNoteCaption;
}

}  // namespace kavrel::alpaca::setup_page_detail
