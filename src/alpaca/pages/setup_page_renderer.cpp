#include "alpaca/pages/setup_page_renderer.h"

#include <memory>
#include <utility>
#include <vector>

#include "alpaca/pages/html.h"
#include "alpaca/pages/setup_device_choice.h"
#include "alpaca/pages/setup_page.h"
#include "errors/errors.h"
#include "setup/number_box_filter.h"
#include "setup/setup_form.h"
#include "setup/setup_layout.h"
#include "setup/standards_site.h"

namespace kavrel::alpaca {

namespace {

// "Min Step": the box, its label and the note that the driver leaves it unused.
constexpr std::string_view kUnusedNumberBox = "txtMinStep";
constexpr std::string_view kUnusedLabel = "Label5";
constexpr std::string_view kUnusedNoteId = "minStepNote";
// The dialog calls the box that holds "Set New Position" "Current Position";
// the page names it by what it stores.
constexpr std::string_view kNewPositionLabel = "Label8";
constexpr std::string_view kNewPositionCaption = "Set New Position";
// Where the page offers serial devices, they sit under the COM port: the
// dialog's places below the port's row move down by this much to make room.
constexpr int kDeviceBandTop = 960;
constexpr int kDeviceBandTwips = 720;
constexpr const char* kDeviceChoiceId = "deviceChoice";

// The input that a label names: the one after it in the layout table.
const LayoutElement* LabelledInput(const LayoutElement& label) {
  for (auto element = kSetupLayout.begin(); element + 1 != kSetupLayout.end(); ++element) {
    if (element->name != label.name) continue;
    const LayoutElement& next = *(element + 1);
    const bool input =
        next.kind == ElementKind::kNumberBox || next.kind == ElementKind::kDropDownList;
    return input && next.container == label.container ? &next : nullptr;
  }
  return nullptr;
}

}  // namespace

namespace setup_page_detail {

namespace {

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
               const SerialDeviceChoices* choices,
               const std::vector<settings::SettingProblem>& problems)
      : m_Form(form), m_UnusablePort(unusablePort), m_Choices(choices), m_Problems(problems) {}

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
        return Label(element);
      case ElementKind::kDropDownList:
        return PortList(element) +
               (m_Choices ? DeviceChoiceHtml(*m_Choices, m_Form.Fields().lbPort) : "");
      case ElementKind::kFrame:
        return open + "frame\" id=\"" + name + "\"><span class=\"frame-caption\">" +
               EscapeHtml(element.caption) + "</span>\n" + Children(element.name) + "</div>\n";
      case ElementKind::kNumberBox:
        // A phone offers its digit keys; "#" stays typeable elsewhere.
        return "<input type=\"text\" class=\"element number-box\" inputmode=\"numeric\" "
               "autocomplete=\"off\" id=\"" +
               name + "\" name=\"" + name + "\" value=\"" +
               EscapeHtml(*m_Form.NumberBoxText(element.name)) + "\"" + Refusal(element) + ">\n" +
               UnusedNote(element);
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

  // A label before an input names it, so a click or a screen reader finds
  // the box by its caption.
  std::string Label(const LayoutElement& element) {
    const std::string name(element.name);
    const std::string caption = EscapeHtml(
        element.name == kNewPositionLabel ? kNewPositionCaption : m_Form.Caption(element));
    const std::string classes = "element label" + std::string(AlignmentClass(element.alignment));
    if (const LayoutElement* input = LabelledInput(element)) {
      return "<label class=\"" + classes + "\" id=\"" + name + "\" for=\"" +
             std::string(input->name) + "\">" + caption + "</label>\n";
    }
    return "<div class=\"" + classes + "\" id=\"" + name + "\">" + caption + "</div>\n";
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

  // A refused value's control says why, to the eye and to assistive tools.
  std::string Refusal(const LayoutElement& element) const {
    for (const settings::SettingProblem& problem : m_Problems) {
      if (ElementOfKey(problem.key) == element.name) {
        return " aria-invalid=\"true\" data-refused=\"true\" title=\"" +
               EscapeHtml(problem.Refusal()) + "\"";
      }
    }
    return "";
  }

  static std::string UnusedNote(const LayoutElement& element) {
    if (element.name != kUnusedNumberBox) return "";
    return "<div class=\"element label unused-note\" id=\"" + std::string(kUnusedNoteId) + "\">(" +
           std::string(settings::kUnusedNote) + ")</div>\n";
  }

  std::string PortList(const LayoutElement& element) {
    const std::optional<int> selected = m_Form.Fields().lbPort;
    std::string html = "<select class=\"element\" id=\"" + std::string(element.name) +
                       "\" name=\"" + std::string(element.name) + "\"" + Refusal(element) + ">";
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
  const std::vector<settings::SettingProblem>& m_Problems;
};

}  // namespace

HttpReply NoStore(HttpReply reply) {
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

std::string Page(const std::string& body, const std::string& controlPath) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
         EscapeHtml(kSetupCaption) +
         "</title><link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\"><link "
         "rel=\"stylesheet\" href=\"/setup.css\"><link rel=\"stylesheet\" href=\"" +
         kSetupLayoutStylePath +
         "\"><script src=\"/night.js\"></script></head>\n<body>\n<div class=\"page-bar\"><a "
         "href=\"" +
         EscapeHtml(controlPath) +
         "\" id=\"controlLink\">Control page</a><button type=\"button\" "
         "id=\"nightToggle\" aria-pressed=\"false\">Night mode: off</button></div>\n" +
         body + "<script src=\"/setup.js\"></script>\n</body></html>\n";
}

HttpReply MessagePage(const PagePaths& paths, int status, std::string_view message,
                      std::string_view kind, std::string_view advice, std::string_view actions) {
  const std::string adviceHtml =
      advice.empty() ? "" : "<p id=\"advice\">" + EscapeHtml(advice) + "</p>";
  const std::string body = "<main class=\"message " + std::string(kind) +
                           "\"><div class=\"title-bar\">" + EscapeHtml(kSetupCaption) +
                           "</div><p id=\"message\">" + EscapeHtml(message) + "</p>" + adviceHtml +
                           std::string(actions) + "<p class=\"links\"><a href=\"" +
                           EscapeHtml(paths.setup) + "\">Setup</a> · <a href=\"" +
                           EscapeHtml(paths.control) + "\">Control page</a></p></main>\n";
  return NoStore(HtmlReply(status, Page(body, paths.control)));
}

std::string DisconnectOffer(const PagePaths& paths, const std::string& token) {
  return "<form method=\"post\" action=\"" + EscapeHtml(paths.setup) +
         "\" class=\"actions\" id=\"disconnectForm\"><input type=\"hidden\" name=\"" +
         kFormTokenField + "\" value=\"" + token +
         "\"><button type=\"submit\" class=\"button\" id=\"disconnectAndEdit\" name=\"" +
         kFormActionField + "\" value=\"" + kDisconnectAction +
         "\">Disconnect all clients and edit</button><span class=\"note\">Each program "
         "connected to the focuser finds it disconnected.</span></form>";
}

std::string EditLink(const PagePaths& paths) {
  return "<p class=\"actions\"><a class=\"button\" id=\"editLink\" href=\"" +
         EscapeHtml(paths.setup) + "\">Edit the settings</a></p>";
}

std::string FormBody(const PagePaths& paths, SetupForm& form,
                     const std::optional<UnusablePort>& unusablePort,
                     const SerialDeviceChoices* choices, const std::string& token,
                     const std::vector<settings::SettingProblem>& problems) {
  std::string problem = unusablePort
                            ? "<p id=\"formProblem\" class=\"form-problem\" role=\"alert\">" +
                                  EscapeHtml(unusablePort->error.Description()) + "</p>\n"
                            : "";
  if (!problems.empty()) {
    problem +=
        "<div id=\"refusedValues\" class=\"form-problem\" role=\"alert\"><p>Nothing was "
        "stored; these values are refused:</p><ul>";
    for (const settings::SettingProblem& refused : problems) {
      problem += "<li data-key=\"" + EscapeHtml(refused.key) + "\">" +
                 EscapeHtml(refused.Refusal()) + "</li>";
    }
    problem += "</ul></div>\n";
  }
  return "<main class=\"dialog\"><div class=\"title-bar\">" + EscapeHtml(kSetupCaption) +
         "</div>\n" + problem + "<form method=\"post\" action=\"" + EscapeHtml(paths.setup) +
         "\" id=\"setupForm\" class=\"client" + (choices ? " with-device" : "") +
         "\" data-typed-characters=\"" + EscapeHtml(NumberBoxTypedCharacters()) +
         "\">\n<input type=\"hidden\" name=\"" + kFormTokenField + "\" value=\"" + token + "\">\n" +
         FormRenderer(form, unusablePort, choices, problems).Children("") + "</form>\n" +
         "</main>\n";
}

}  // namespace setup_page_detail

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
  // The note on "Min Step" stands below its box, from the left of its label.
  const LayoutElement* label = FindLayoutElement(kUnusedLabel);
  const LayoutElement* box = FindLayoutElement(kUnusedNumberBox);
  css += "#" + std::string(kUnusedNoteId) +
         " { left: " + std::to_string(TwipsToPixels(label->left)) +
         "px; top: " + std::to_string(TwipsToPixels(box->top + box->height)) + "px; }\n";
  // The band for the serial device under the COM port.
  const int clientWidth = TwipsToPixels(kClientWidthTwips);
  const LayoutElement* portLabel = FindLayoutElement("Label1");
  const LayoutElement* portList = FindLayoutElement("lbPort");
  const int bandLeft = TwipsToPixels(portLabel->left);
  css += ".client.with-device { height: " +
         std::to_string(TwipsToPixels(kClientHeightTwips + kDeviceBandTwips)) + "px; }\n";
  css += "#" + std::string(kDeviceChoiceId) + " { left: " + std::to_string(bandLeft) +
         "px; top: " + std::to_string(TwipsToPixels(portList->top + portList->height) + 4) +
         "px; width: " + std::to_string(clientWidth - bandLeft - 8) + "px; }\n";
  for (const LayoutElement& element : kSetupLayout) {
    if (!element.container.empty() || element.top < kDeviceBandTop) continue;
    css += ".client.with-device > #" + std::string(element.name) +
           " { top: " + std::to_string(TwipsToPixels(element.top + kDeviceBandTwips)) + "px; }\n";
  }
  HttpReply reply;
  reply.contentType = "text/css; charset=utf-8";
  reply.body = std::move(css);
  return reply;
}

}  // namespace kavrel::alpaca
