#include "alpaca/http/http_messages.h"

namespace kavrel::alpaca {

namespace {

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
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
