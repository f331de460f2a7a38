#include "alpaca/setup_page.h"

#include <memory>
#include <utility>
#include <vector>

#include "alpaca/html.h"
#include "alpaca/setup_device_choice.h"
#include "driver/errors.h"
#include "setup/number_box_filter.h"
#include "setup/setup_form.h"
#include "setup/setup_layout.h"
#include "setup/standards_site.h"

namespace kavrel::alpaca {

namespace {

HttpReply NoStore(HttpReply reply) {
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

std::string Page(const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
         EscapeHtml(kSetupCaption) +
         "</title><link rel=\"stylesheet\" href=\"/setup.css\"><link rel=\"stylesheet\" href=\"" +
         kSetupLayoutStylePath +
         "\"><script src=\"/night.js\"></script></head>\n<body>\n<div class=\"page-bar\"><button "
         "type=\"button\" id=\"nightToggle\" aria-pressed=\"false\">Night mode: "
         "off</button></div>\n" +
         body + "<script src=\"/setup.js\"></script>\n</body></html>\n";
}

HttpReply MessagePage(int status, std::string_view message, std::string_view kind) {
  const std::string body = "<main class=\"message " + std::string(kind) +
                           "\"><div class=\"title-bar\">" + EscapeHtml(kSetupCaption) +
                           "</div><p id=\"message\">" + EscapeHtml(message) +
                           "</p><p class=\"links\"><a href=\"" + kSetupPath +
                           "\">Setup</a> · <a href=\"/\">Control page</a></p></main>\n";
  return NoStore(HtmlReply(status, Page(body)));
}

// "&OK" -> "<u>O</u>K", and the access key "o".
std::pair<std::string, std::string> AccessKeyCaption(std::string_view caption) {
  const size_t ampersand = caption.find('&');
  if (ampersand == std::string_view::npos || ampersand + 1 >= caption.size()) {
    return {EscapeHtml(caption), ""};
  }
  const std::string key(1, caption[ampersand + 1]);
  return {EscapeHtml(caption.substr(0, ampersand)) + "<u>" + EscapeHtml(key) + "</u>" +
              EscapeHtml(caption.substr(ampersand + 2)),
          std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))))};
}

const char* AlignmentClass(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::kRight:
      return " align-right";
    case TextAlignment::kCentre:
      return " align-centre";
    case TextAlignment::kLeft:
      break;
  }
  return "";
}

class FormRenderer {
 public:
  FormRenderer(SetupForm& form, const std::optional<UnusablePort>& unusablePort,
               const SerialDeviceChoices* choices)
      : m_Form(form), m_UnusablePort(unusablePort), m_Choices(choices) {}

  // Every element whose container is `container`, frames with their contents.
  std::string Children(std::string_view container) {
    std::string html;
    for (const LayoutElement& element : kSetupLayout) {
      if (element.container == container) html += Element(element);
    }
    return html;
  }

 private:
  std::string Element(const LayoutElement& element) {
    const std::string name(element.name);
    const std::string open = "<div class=\"element ";
    switch (element.kind) {
      case ElementKind::kPicture:
        return "<a class=\"element picture\" id=\"" + name + "\" href=\"" + kStandardsSiteAddress +
               "\" target=\"_blank\" rel=\"noopener noreferrer\" title=\"ASCOM standards\">"
               "ASCOM</a>\n";
      case ElementKind::kLabel:
        return open + "label" + AlignmentClass(element.alignment) + "\" id=\"" + name + "\">" +
               EscapeHtml(m_Form.Caption(element)) + "</div>\n";
      case ElementKind::kDropDownList:
        return PortList(element);
      case ElementKind::kFrame:
        return open + "frame\" id=\"" + name + "\"><span class=\"frame-caption\">" +
               EscapeHtml(element.caption) + "</span>\n" + Children(element.name) + "</div>\n";
      case ElementKind::kNumberBox:
        return "<input type=\"text\" class=\"element number-box\" autocomplete=\"off\" id=\"" +
               name + "\" name=\"" + name + "\" value=\"" +
               EscapeHtml(*m_Form.NumberBoxText(element.name)) + "\">\n";
      case ElementKind::kCheckBox:
        return Choice(element, "checkbox", name, "on");
      case ElementKind::kOptionButton:
        return Choice(element, "radio", std::string(element.container), name);
      case ElementKind::kButton: {
        const auto [caption, key] = AccessKeyCaption(element.caption);
        const std::string action = element.name == "cmdOK" ? "ok" : "cancel";
        return "<button type=\"submit\" class=\"element button\" id=\"" + name +
               "\" name=\"action\" value=\"" + action + "\" accesskey=\"" + key + "\">" + caption +
               "</button>\n";
      }
    }
    return "";
  }

  // The label carries the element's name and place; the box inside it is
  // the form field.
  std::string Choice(const LayoutElement& element, const char* type, const std::string& field,
                     const std::string& value) {
    const std::string name(element.name);
    const bool captionLeft = element.alignment == TextAlignment::kRight;
    const std::string input = "<input type=\"" + std::string(type) + "\" id=\"" + name +
                              "-box\" name=\"" + field + "\" value=\"" + value + "\"" +
                              (*m_Form.ChoiceValue(element.name) ? " checked" : "") + ">";
    const std::string caption = "<span>" + EscapeHtml(element.caption) + "</span>";
    return "<label class=\"element choice" + std::string(captionLeft ? " caption-left" : "") +
           "\" id=\"" + name + "\" for=\"" + name + "-box\">" +
           (captionLeft ? caption + input : input + caption) + "</label>\n";
  }

  std::string PortList(const LayoutElement& element) {
    const std::optional<int> selected = m_Form.Fields().lbPort;
    std::string html = "<select class=\"element\" id=\"" + std::string(element.name) +
                       "\" name=\"" + std::string(element.name) + "\">";
    // No entry selected is a state of the list, not one of its entries; the
    // page shows it as an empty choice so that it posts back unchanged, with
    // the stored text when that selects nothing.
    if (!selected) {
      html += "<option value=\"0\" selected>" +
              (m_UnusablePort ? EscapeHtml(m_UnusablePort->storedText) : std::string()) +
              "</option>";
    }
    for (size_t entry = 0; entry < kPortEntries.size(); ++entry) {
      const bool isSelected = selected && *selected == static_cast<int>(entry);
      const auto number = static_cast<int16_t>(entry + 1);
      html += "<option value=\"" + std::to_string(number) + "\"" +
              (m_Choices ? PortEntryAttributes(*m_Choices, number) : "") +
              (isSelected ? " selected" : "") + ">" + std::string(kPortEntries[entry]) +
              "</option>";
    }
    return html + "</select>\n";
  }

  SetupForm& m_Form;
  const std::optional<UnusablePort>& m_UnusablePort;
  const SerialDeviceChoices* m_Choices;
};

std::string FormBody(SetupForm& form, const std::optional<UnusablePort>& unusablePort,
                     const SerialDeviceChoices* choices, const std::string& token) {
  const std::string problem = unusablePort
                                  ? "<p id=\"formProblem\" class=\"form-problem\" role=\"alert\">" +
                                        EscapeHtml(unusablePort->error.Description()) + "</p>\n"
                                  : "";
  return "<main class=\"dialog\"><div class=\"title-bar\">" + EscapeHtml(kSetupCaption) +
         "</div>\n" + problem + "<form method=\"post\" action=\"" + kSetupPath +
         "\" id=\"setupForm\" class=\"client\" data-typed-characters=\"" +
         EscapeHtml(NumberBoxTypedCharacters()) + "\">\n<input type=\"hidden\" name=\"" +
         kFormTokenField + "\" value=\"" + token + "\">\n" +
         FormRenderer(form, unusablePort, choices).Children("") + "</form>\n" +
         (choices ? DeviceChoiceHtml(*choices, form.Fields().lbPort) : "") + "</main>\n";
}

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
}

}  // namespace

std::string NumberBoxTypedCharacters() {
  std::string characters;
  for (int code = 32; code < 127; ++code) {
    if (FilterNumberBoxCharacter(code) == code) characters += static_cast<char>(code);
  }
  return characters;
}

HttpReply SetupLayoutStyle() {
  std::string css = "/* Made from the setup form's layout table: twips to pixels. */\n";
  css += ".client { width: " + std::to_string(TwipsToPixels(kClientWidthTwips)) +
         "px; height: " + std::to_string(TwipsToPixels(kClientHeightTwips)) + "px; }\n";
  for (const LayoutElement& element : kSetupLayout) {
    css += "#" + std::string(element.name) +
           " { left: " + std::to_string(TwipsToPixels(element.left)) +
           "px; top: " + std::to_string(TwipsToPixels(element.top)) +
           "px; width: " + std::to_string(TwipsToPixels(element.width)) +
           "px; height: " + std::to_string(TwipsToPixels(element.height)) + "px; }\n";
  }
  HttpReply reply;
  reply.contentType = "text/css; charset=utf-8";
  reply.body = std::move(css);
  return reply;
}

HttpReply SetupPage::Show() {
  try {
    // The form has its own profile object and loads here: showing it never
    // waits for the driver's thread. A link that comes after this is caught
    // by the save, which checks again on that thread.
    if (m_Linked()) return MessagePage(409, errors::kLinkedConfigurationDescription, "refused");
    SetupForm form(m_Services.CreateProfile());
    const std::optional<UnusablePort> unusablePort = form.LoadShowingUnusablePort();
    return NoStore(
        HtmlReply(200, Page(FormBody(form, unusablePort, m_Services.GetSerialDeviceChoices(),
                                     m_Tokens.Issue(m_Services.GetApartment().Now())))));
  } catch (...) {
    return MessagePage(500, ToDriverError(std::current_exception()).Description(), "failed");
  }
}

HttpReply SetupPage::Submit(const AlpacaParameters& posted, const FormRequestOrigin& origin) {
  if (!SameOrigin(origin.origin, origin.referer, origin.host)) {
    return TextReply(403, "Refused: the form was not sent from this server's own setup page");
  }
  const std::string* token = posted.Find(kFormTokenField);
  const auto now =
      Invoke(m_Services.GetApartment(), [this] { return m_Services.GetApartment().Now(); });
  if (token == nullptr || !m_Tokens.Valid(*token, now)) {
    return TextReply(403, "Refused: the setup page has expired or was not issued here; reload it");
  }
  const std::string* action = posted.Find(kFormActionField);
  if (action != nullptr && *action == "cancel") {
    return MessagePage(200, "Cancelled: nothing was stored.", "cancelled");
  }
  if (action == nullptr || *action != "ok") {
    return TextReply(400, "Missing parameter action (ok or cancel)");
  }
  PostedForm form;
  try {
    form = ParsePostedForm(posted);
  } catch (const ParameterError& error) {
    return TextReply(400, error.what());
  }
  struct Saved {
    bool linked = false;
    std::optional<std::string> refusal;
    std::vector<StoreFailure> failures;
  };
  if (m_Linked()) return MessagePage(409, errors::kLinkedConfigurationDescription, "refused");
  try {
    // The linked test and the writes run as one piece of work, so no link can
    // come between them.
    Saved saved = Invoke(m_Services.GetApartment(), [this, &form] {
      Saved result;
      result.linked = m_Focuser.Link();
      if (result.linked) return result;
      SerialDeviceChoices* choices = m_Services.GetSerialDeviceChoices();
      const auto port = static_cast<int16_t>(form.lbPort.value_or(-1) + 1);
      bool mapDevice = false;
      try {
        // A device is checked before anything is written, so a refusal stores nothing.
        mapDevice = choices && form.lbPort && DeviceChoiceChangesTable(*choices, port, form.device);
      } catch (const ParameterError& error) {
        result.refusal = error.what();
        return result;
      }
      SetupForm setupForm(m_Services.CreateProfile());
      Apply(form, setupForm);
      result.failures = setupForm.Save();
      if (mapDevice) {
        try {
          choices->Choose(port, form.device);
        } catch (...) {
          result.failures.push_back({"port table", ToDriverError(std::current_exception())});
        }
      }
      return result;
    });
    if (saved.linked) return MessagePage(409, errors::kLinkedConfigurationDescription, "refused");
    if (saved.refusal) return TextReply(400, *saved.refusal);
    if (!saved.failures.empty()) {
      return MessagePage(500, DescribeStoreFailures(saved.failures), "failed");
    }
    return MessagePage(200, "Saved: the settings take effect at the next connect.", "saved");
  } catch (...) {
    return MessagePage(500, ToDriverError(std::current_exception()).Description(), "failed");
  }
}

}  // namespace kavrel::alpaca
