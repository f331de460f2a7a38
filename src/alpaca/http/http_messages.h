// The text side of HTTP/1.1 for the server's transport, with no I/O and no
// HTTP library: percent-decoding of paths, queries and form bodies, and the
// bytes of one answer with the headers every reply of this server carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alpaca/api/parameters.h"
#include "alpaca/api/reply.h"

namespace kavrel::alpaca {

// "%41" -> "A"; with `plusIsSpace` (queries and forms) "+" -> " ". A "%" not
// followed by two hexadecimal digits stays as it is.
std::string DecodePercent(std::string_view text, bool plusIsSpace);
// A path's escapes decoded, all but "%2F" (and "%2f"): an escaped slash is
// part of a segment's name, never a separator the router would split at.
std::string DecodePath(std::string_view path);
// "a=1&b=x+y" -> {a, 1}, {b, "x y"}, in order; a name without "=" has an empty value.
std::vector<Parameter> ParseUrlEncoded(std::string_view text);

// The refusal a request gets for its Transfer-Encoding (every value of the
// field, joined with commas), or nothing when the server can read its body:
// no coding at all, or exactly "chunked". Chunked that is not the last coding
// leaves the body's length unknown (400); any other coding is one the server
// does not decode (501). Either way the connection must close, since the
// bytes after the head cannot be told apart from a next request.
std::optional<HttpReply> TransferCodingRefusal(std::string_view transferEncoding);

// Whether a body of this Content-Type is read as a form: the form type (any
// case, any parameters), or no type at all, which many clients send.
bool IsFormContentType(std::string_view contentType);

// A request target split into the authority of an absolute-form target
// ("http://host:port/path": the host the request names) and the path with its
// query. Nothing when an absolute-form target is not http.
struct RequestTarget {
  std::optional<std::string> authority;
  std::string pathAndQuery;
};
std::optional<RequestTarget> SplitRequestTarget(std::string_view target);

struct ReplyFraming {
  bool keepAlive = true;
  bool headOnly = false;  // a HEAD request: the headers of the answer, no body
};

// Status line, headers and body of `reply`.
std::string FormatReply(const HttpReply& reply, const ReplyFraming& framing);

}  // namespace kavrel::alpaca
