#include "alpaca/http/http_messages.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kavrel::alpaca {

namespace {

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

std::string Lower(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The codings of a Transfer-Encoding list, lower case, without parameters;
// empty list elements are allowed by the list syntax and skipped.
std::vector<std::string> Codings(std::string_view list) {
  std::vector<std::string> codings;
  while (true) {
    const size_t comma = list.find(',');
    std::string_view element = list.substr(0, comma);
    element = Trim(element.substr(0, element.find(';')));
    if (!element.empty()) codings.push_back(Lower(element));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return codings;
}

// The codings registered for HTTP: known, but not decoded here.
bool KnownCoding(const std::string& coding) {
  static constexpr std::array<std::string_view, 7> known{
      "chunked", "compress", "deflate", "gzip", "identity", "x-compress", "x-gzip"};
  return std::find(known.begin(), known.end(), coding) != known.end();
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

std::string DecodePercent(std::string_view text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (c == '%' && index + 2 < text.size()) {
      const int high = HexValue(text[index + 1]);
      const int low = HexValue(text[index + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        index += 2;
        continue;
      }
    }
    decoded += plusIsSpace && c == '+' ? ' ' : c;
  }
  return decoded;
}

std::string DecodePath(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  while (!path.empty()) {
    size_t slash = std::string_view::npos;
    for (size_t index = 0; index + 2 < path.size(); ++index) {
      if (path[index] == '%' && path[index + 1] == '2' &&
          (path[index + 2] == 'F' || path[index + 2] == 'f')) {
        slash = index;
        break;
      }
    }
    decoded += DecodePercent(path.substr(0, slash), false);
    if (slash == std::string_view::npos) break;
    decoded += path.substr(slash, 3);
    path.remove_prefix(slash + 3);
  }
  return decoded;
}

std::optional<HttpReply> TransferCodingRefusal(std::string_view transferEncoding) {
  const std::vector<std::string> codings = Codings(transferEncoding);
  if (codings.empty() || (codings.size() == 1 && codings.front() == "chunked")) {
    return std::nullopt;
  }
  for (const std::string& coding : codings) {
    if (!KnownCoding(coding)) {
      return TextReply(501, "Request refused: unknown transfer coding \"" + coding +
                                "\" (this server reads chunked bodies only)");
    }
  }
  if (codings.back() != "chunked") {
    return TextReply(400, "Request refused: the last transfer coding is not chunked (\"" +
                              std::string(Trim(transferEncoding)) +
                              "\"), so the body's length is unknown");
  }
  return TextReply(501, "Request refused: this server does not decode the transfer coding \"" +
                            std::string(Trim(transferEncoding)) + "\" (it reads chunked only)");
}

bool IsFormContentType(std::string_view contentType) {
  const std::string_view type = Trim(contentType.substr(0, contentType.find(';')));
  return type.empty() || Lower(type) == "application/x-www-form-urlencoded";
}

std::optional<RequestTarget> SplitRequestTarget(std::string_view target) {
  const size_t scheme = target.find("://");
  // An origin-form target starts with "/"; "*" and the like are left to the router.
  if (target.empty() || target.front() == '/' || scheme == std::string_view::npos) {
    return RequestTarget{std::nullopt, std::string(target)};
  }
  if (Lower(target.substr(0, scheme)) != "http") return std::nullopt;
  const std::string_view rest = target.substr(scheme + 3);
  const size_t pathStart = rest.find_first_of("/?");
  RequestTarget split{std::string(rest.substr(0, pathStart)), "/"};
  if (pathStart != std::string_view::npos) {
    split.pathAndQuery = rest[pathStart] == '/' ? std::string(rest.substr(pathStart))
                                                : "/" + std::string(rest.substr(pathStart));
  }
  if (split.authority->empty() || split.authority->find('@') != std::string::npos) {
    return std::nullopt;
  }
  return split;
}

std::vector<Parameter> ParseUrlEncoded(std::string_view text) {
  std::vector<Parameter> parameters;
  while (!text.empty()) {
    const size_t end = text.find('&');
    const std::string_view pair = text.substr(0, end);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      parameters.push_back({DecodePercent(pair.substr(0, equals), true),
                            equals == std::string_view::npos
                                ? std::string()
                                : DecodePercent(pair.substr(equals + 1), true)});
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parameters;
}

std::string FormatReply(const HttpReply& reply, const ReplyFraming& framing) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(ReasonPhrase(reply.status)) + "\r\n";
  text += "Content-Type: " + reply.contentType + "\r\n";
  text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  // Nothing of ours may be framed or sniffed into another type by a browser.
  text += "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n";
  text +=
      "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; form-action "
      "'self'\r\n";
  for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
  if (!framing.keepAlive) text += "Connection: close\r\n";
  text += "\r\n";
  if (!framing.headOnly) text += reply.body;
  return text;
}

}  // namespace kavrel::alpaca
