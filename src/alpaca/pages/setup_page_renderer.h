// The setup page drawn as HTML: the page around a body, the message pages and
// the form itself. Internal to the setup page (setup_page.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "alpaca/api/reply.h"
#include "platform/serial_device_choices.h"
#include "setup/setup_form.h"

namespace kavrel::alpaca::setup_page_detail {

HttpReply NoStore(HttpReply reply);
std::string Page(const std::string& body);
// `advice`, when given, follows the message as a paragraph of its own.
HttpReply MessagePage(int status, std::string_view message, std::string_view kind,
                      std::string_view advice = "");
std::string FormBody(SetupForm& form, const std::optional<UnusablePort>& unusablePort,
                     const SerialDeviceChoices* choices, const std::string& token);

}  // namespace kavrel::alpaca::setup_page_detail
