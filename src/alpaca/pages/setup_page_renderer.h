// The setup page drawn as HTML: the page around a body, the message pages and
// the form itself. Internal to the setup page (setup_page.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alpaca/api/reply.h"
#include "alpaca/pages/setup_page.h"
#include "platform/serial_device_choices.h"
#include "settings/entry_rules.h"
#include "setup/setup_form.h"

namespace kavrel::alpaca::setup_page_detail {

HttpReply NoStore(HttpReply reply);
// `controlPath`: the control page of the same device.
std::string Page(const std::string& body, const std::string& controlPath);
// `advice`, when given, follows the message as a paragraph of its own.
// `actions` (HTML) follow it.
HttpReply MessagePage(const PagePaths& paths, int status, std::string_view message,
                      std::string_view kind, std::string_view advice = "",
                      std::string_view actions = "");
// The button of the page refused while linked: disconnect every client, then
// edit; posted with a form token like a save.
std::string DisconnectOffer(const PagePaths& paths, const std::string& token);
// The way from a message page to the form.
std::string EditLink(const PagePaths& paths);
// The form; `problems` are the refused values of a save, listed above the
// form and marked on their controls.
std::string FormBody(const PagePaths& paths, SetupForm& form,
                     const std::optional<UnusablePort>& unusablePort,
                     const SerialDeviceChoices* choices, const std::string& token,
                     const std::vector<settings::SettingProblem>& problems = {});

}  // namespace kavrel::alpaca::setup_page_detail
