// The text side of HTTP/1.1 for the server's transport, with no I/O and no
// HTTP library: percent-decoding of paths, queries and form bodies, and the
// bytes of one answer with the headers every reply of this server carries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "alpaca/api/parameters.h"
#include "alpaca/api/reply.h"

namespace kavrel::alpaca {

// "%41" -> "A"; with `plusIsSpace` (queries and forms) "+" -> " ". A "%" not
// followed by two hexadecimal digits stays as it is.
std::string DecodePercent(std::string_view text, bool plusIsSpace);
// "a=1&b=x+y" -> {a, 1}, {b, "x y"}, in order; a name without "=" has an empty value.
std::vector<Parameter> ParseUrlEncoded(std::string_view text);

struct ReplyFraming {
  bool keepAlive = true;
  bool headOnly = false;  // a HEAD request: the headers of the answer, no body
};

// Status line, headers and body of `reply`.
std::string FormatReply(const HttpReply& reply, const ReplyFraming& framing);

}  // namespace kavrel::alpaca
