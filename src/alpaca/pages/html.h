// Escaping for text placed in HTML, so stored values and messages can never
// become markup.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::alpaca {

// Escapes & < > " ' for element content and quoted attribute values.
std::string EscapeHtml(std::string_view text);

}  // namespace kavrel::alpaca
