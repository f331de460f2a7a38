// Text that came from outside (controller replies, request paths) as it can
// be shown in a message or a log line: bytes outside printable ASCII, and the
// characters the caller names (a quote that would end the message's
// quoting, a blank that would split a log field), become \xNN, so what is
// shown can be neither misread nor forged.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

std::string EscapedText(std::string_view text, std::string_view alsoEscaped);

}  // namespace kavrel
