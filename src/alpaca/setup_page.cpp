#include "alpaca/setup_page.h"

#include <algorithm>

#include "alpaca/html.h"
#include "alpaca/setup_fields.h"
#include "driver/errors.h"

namespace kavrel::alpaca {

namespace {

constexpr std::string_view kCaption = "ASCOM Kavrel Setup";
constexpr std::string_view kDriverNote =
    "This driver allows any ASCOM compliant program to use the Focuser";

// The number boxes' key filter: backspace, carriage return, "#" and the
// digits pass. (Switches to the setup form model's filter when it is on main.)
bool NumberBoxCharacterPasses(int code) {
  return code == 8 || code == 13 || code == 35 || (code >= 48 && code <= 57);
}

std::string DriverInfoCaption() {
  return "Version " + std::to_string(KAVREL_VERSION_MAJOR) + "." +
         std::to_string(KAVREL_VERSION_MINOR) + "." + std::to_string(KAVREL_VERSION_REVISION);
}

std::string Page(std::string_view title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width\">"
         "<title>" +
         EscapeHtml(title) +
         "</title><link rel=\"stylesheet\" href=\"/setup.css\"></head>\n<body>\n" + body +
         "<script src=\"/setup.js\"></script>\n</body></html>\n";
}

HttpReply MessagePage(int status, std::string_view message, std::string_view kind) {
  std::string body = "<main class=\"message " + std::string(kind) + "\"><h1>" +
                     EscapeHtml(kCaption) + "</h1><p id=\"message\">" + EscapeHtml(message) +
                     "</p><p><a href=\"" + kSetupPath +
                     "\">Setup</a> · <a href=\"/\">Control page</a></p></main>\n";
  HttpReply reply = HtmlReply(status, Page(kCaption, body));
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

std::string NumberBox(const WebSetupFields& fields, std::string_view element,
                      std::string_view caption) {
  auto found = fields.numberBoxes.find(element);
  const std::string value = found == fields.numberBoxes.end() ? "" : found->second;
  const std::string name(element);
  return "<label class=\"row\" for=\"" + name + "\"><span>" + EscapeHtml(caption) +
         "</span><input type=\"text\" class=\"number-box\" autocomplete=\"off\" id=\"" + name +
         "\" name=\"" + name + "\" value=\"" + EscapeHtml(value) + "\"></label>\n";
}

std::string CheckBox(const WebSetupFields& fields, std::string_view element,
                     std::string_view caption) {
  auto found = fields.checkBoxes.find(element);
  const bool ticked = found != fields.checkBoxes.end() && found->second;
  const std::string name(element);
  return "<label class=\"row\" for=\"" + name + "\"><span>" + EscapeHtml(caption) +
         "</span><input type=\"checkbox\" id=\"" + name + "\" name=\"" + name + "\" value=\"on\"" +
         (ticked ? " checked" : "") + "></label>\n";
}

// The option buttons of one group; `group` names the frame that holds them.
std::string OptionButtons(
    const WebSetupFields& fields, std::string_view group,
    const std::vector<std::pair<std::string_view, std::string_view>>& options) {
  auto selected = fields.optionGroups.find(group);
  std::string html;
  for (const auto& [element, label] : options) {
    const bool checked = selected != fields.optionGroups.end() && selected->second == element;
    const std::string name(element);
    html += "<label class=\"option\" for=\"" + name + "\"><input type=\"radio\" id=\"" + name +
            "\" name=\"" + std::string(group) + "\" value=\"" + name + "\"" +
            (checked ? " checked" : "") + "><span>" + EscapeHtml(label) + "</span></label>\n";
  }
  return html;
}

// A frame inside a frame holding an option group.
std::string OptionGroup(const WebSetupFields& fields, std::string_view frame,
                        std::string_view caption,
                        const std::vector<std::pair<std::string_view, std::string_view>>& options) {
  return "<fieldset class=\"group\" id=\"" + std::string(frame) + "\"><legend>" +
         EscapeHtml(caption) + "</legend>\n" + OptionButtons(fields, frame, options) +
         "</fieldset>\n";
}

std::string Frame(std::string_view name, std::string_view caption, const std::string& content) {
  return "<fieldset class=\"frame\" id=\"" + std::string(name) + "\"><legend>" +
         EscapeHtml(caption) + "</legend>\n" + content + "</fieldset>\n";
}

std::string PortList(const WebSetupFields& fields) {
  std::string html =
      "<label class=\"row port\" for=\"lbPort\"><span>Serial Port:</span>"
      "<select id=\"lbPort\" name=\"lbPort\">";
  // No entry selected is a state of the list, not an entry; the page shows it
  // as an empty choice so that it can be posted back unchanged.
  if (!fields.lbPort) html += "<option value=\"0\" selected></option>";
  for (int entry = 0; entry < kPortEntries; ++entry) {
    const bool selected = fields.lbPort && *fields.lbPort == entry;
    html += "<option value=\"" + std::to_string(entry + 1) + "\"" + (selected ? " selected" : "") +
            ">COM" + std::to_string(entry + 1) + "</option>";
  }
  return html + "</select></label>\n";
}

std::string FormBody(const WebSetupFields& fields, const std::string& token) {
  std::string html =
      "<main class=\"dialog\"><h1>" + EscapeHtml(kCaption) +
      "</h1>\n<form method=\"post\" action=\"" + kSetupPath +
      "\" id=\"setupForm\" data-typed-characters=\"" + EscapeHtml(NumberBoxTypedCharacters()) +
      "\">\n<input type=\"hidden\" name=\"" + kFormTokenField + "\" value=\"" + token + "\">\n";
  html += PortList(fields);
  html += "<div class=\"columns\">\n";
  html += Frame("frameBasics", "Focuser Basics",
                NumberBox(fields, "txtMaxIncrement", "Max Increment") +
                    NumberBox(fields, "txtMinStep", "Min Step") +
                    NumberBox(fields, "txtMaxStep", "Max Step"));
  html += Frame("frameBacklash", "Focuser Backlash Compensation",
                OptionGroup(fields, "Frame2", "Final Dir.",
                            {{"optFinalDirectionIn", "In"}, {"optFinalDirectionOut", "Out"}}) +
                    NumberBox(fields, "txtBacklashSteps", "Steps") +
                    CheckBox(fields, "checkBacklashEnable", "Enable"));
  html +=
      Frame("frameBrake", "Focuser Braking", NumberBox(fields, "txtBrakingDelay", "Delay (mS)"));
  html += Frame(
      "frameMoveSpeed", "Focuser Move Speed",
      OptionGroup(
          fields, "frameMoveIn", "In",
          {{"optMoveInSlow", "Slow"}, {"optMoveInMedium", "Medium"}, {"optMoveInFast", "Fast"}}) +
          OptionGroup(fields, "frameMoveOut", "Out",
                      {{"optMoveOutSlow", "Slow"},
                       {"optMoveOutMedium", "Medium"},
                       {"optMoveOutFast", "Fast"}}));
  html += Frame("frameResolution", "Focuser Resolution",
                OptionButtons(fields, "frameResolution",
                              {{"optResolutionLow", "(X1) Low"},
                               {"optResolutionMedium", "(X2) Medium"},
                               {"optResolutionHigh", "(X4) High"}}));
  html += Frame("framePosition", "Focuser Position",
                NumberBox(fields, "txtCurrentPosition", "Current Position") +
                    CheckBox(fields, "checkSetCurrentPosition", "Set"));
  html += Frame("frameNudge", "Focuser Nudge",
                NumberBox(fields, "txtNudgeMaxTrys", "MaxTrys") +
                    NumberBox(fields, "txtNudgeRange", "Range") +
                    CheckBox(fields, "checkNudgeEnable", "Enable") +
                    CheckBox(fields, "checkNudgeWithBraking", "Brake"));
  html += "</div>\n<p id=\"lblDriverNote\">" + EscapeHtml(kDriverNote) +
          "</p>\n<div class=\"footer\"><span id=\"lblDriverInfo\">" +
          EscapeHtml(DriverInfoCaption()) +
          "</span><span class=\"buttons\">"
          "<button type=\"submit\" id=\"cmdOK\" name=\"action\" value=\"ok\" accesskey=\"o\">"
          "<u>O</u>K</button>"
          "<button type=\"submit\" id=\"cmdCancel\" name=\"action\" value=\"cancel\" "
          "accesskey=\"c\"><u>C</u>ancel</button></span></div>\n</form></main>\n";
  return html;
}

// The posted fields; a field the page always sends that is missing, or a
// value no control of the page can post, is refused.
WebSetupFields ParsePostedFields(const AlpacaParameters& form) {
  WebSetupFields fields;
  const std::string& port = form.RequiredText("lbPort");
  std::optional<uint32_t> portNumber = ParseUint32(port);
  if (!portNumber || *portNumber > kPortEntries) {
    throw ParameterError("lbPort is not an entry of the list: \"" + port + "\"");
  }
  if (*portNumber > 0) fields.lbPort = static_cast<int>(*portNumber) - 1;
  for (const NumberBoxBinding& box : NumberBoxBindings()) {
    fields.numberBoxes[std::string(box.element)] = form.RequiredText(box.element);
  }
  for (const CheckBoxBinding& check : CheckBoxBindings()) {
    fields.checkBoxes[std::string(check.element)] = form.Find(check.element) != nullptr;
  }
  for (const OptionGroupBinding& group : OptionGroupBindings()) {
    const std::string& selected = form.RequiredText(group.frame);
    const bool known = std::any_of(group.options.begin(), group.options.end(),
                                   [&](const auto& option) { return option.first == selected; });
    if (!known) {
      throw ParameterError(std::string(group.frame) + " names no option button: \"" + selected +
                           "\"");
    }
    fields.optionGroups[std::string(group.frame)] = selected;
  }
  return fields;
}

}  // namespace

std::string NumberBoxTypedCharacters() {
  std::string characters;
  for (int code = 32; code < 127; ++code) {
    if (NumberBoxCharacterPasses(code)) characters += static_cast<char>(code);
  }
  return characters;
}

HttpReply SetupPage::Show() {
  struct Loaded {
    bool linked = false;
    WebSetupFields fields;
  };
  try {
    Loaded loaded = Invoke(m_Services.GetApartment(), [this] {
      Loaded result;
      result.linked = m_Focuser.Link();
      if (result.linked) return result;
      // The form's own profile object, as the dialog has.
      std::unique_ptr<HelperProfile> profile = m_Services.CreateProfile();
      result.fields = LoadSetupFields(*profile);
      return result;
    });
    if (loaded.linked) {
      return MessagePage(409, errors::kLinkedConfigurationDescription, "refused");
    }
    HttpReply reply = HtmlReply(200, Page(kCaption, FormBody(loaded.fields, m_Tokens.Issue())));
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
  } catch (...) {
    return MessagePage(500, ToDriverError(std::current_exception()).Description(), "failed");
  }
}

HttpReply SetupPage::Submit(const AlpacaParameters& form, const FormRequestOrigin& origin) {
  if (!SameOrigin(origin.origin, origin.referer, origin.host)) {
    return TextReply(403, "Refused: the form was not sent from this server's own setup page");
  }
  const std::string* token = form.Find(kFormTokenField);
  if (token == nullptr || !m_Tokens.Consume(*token)) {
    return TextReply(403, "Refused: the setup page has expired or was not issued here; reload it");
  }
  const std::string* action = form.Find(kFormActionField);
  if (action != nullptr && *action == "cancel") {
    return MessagePage(200, "Cancelled: nothing was stored.", "cancelled");
  }
  if (action == nullptr || *action != "ok") {
    return TextReply(400, "Missing parameter action (ok or cancel)");
  }
  WebSetupFields fields;
  try {
    fields = ParsePostedFields(form);
  } catch (const ParameterError& error) {
    return TextReply(400, error.what());
  }
  struct Saved {
    bool linked = false;
    std::vector<std::string> failures;
  };
  try {
    // The linked test and the writes run as one piece of work, so no link can
    // come between them.
    Saved saved = Invoke(m_Services.GetApartment(), [this, &fields] {
      Saved result;
      result.linked = m_Focuser.Link();
      if (result.linked) return result;
      std::unique_ptr<HelperProfile> profile = m_Services.CreateProfile();
      result.failures = SaveSetupFields(*profile, fields);
      return result;
    });
    if (saved.linked) return MessagePage(409, errors::kLinkedConfigurationDescription, "refused");
    if (!saved.failures.empty()) {
      std::string message = "Some values were not stored:";
      for (const std::string& failure : saved.failures) message += " " + failure + ";";
      return MessagePage(500, message, "failed");
    }
    return MessagePage(200, "Saved: the settings take effect at the next connect.", "saved");
  } catch (...) {
    return MessagePage(500, ToDriverError(std::current_exception()).Description(), "failed");
  }
}

}  // namespace kavrel::alpaca
