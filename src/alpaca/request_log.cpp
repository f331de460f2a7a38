#include "alpaca/request_log.h"

#include <cstdio>

#include "alpaca/parameters.h"
#include "alpaca/router.h"

namespace kavrel::alpaca {
namespace {

std::string Printable(std::string_view text) {
  std::string shown;
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte > 0x20 && byte < 0x7f && byte != '\\') {
      shown += character;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

std::string ClientOf(const HttpRequest& request) {
  const HttpMethod method = request.method == "GET" ? HttpMethod::Get : HttpMethod::Put;
  const AlpacaParameters parameters(method, request.parameters);
  if (parameters.Find("ClientID") == nullptr) return "-";
  const std::optional<uint32_t> id = ParseUint32(*parameters.Find("ClientID"));
  return id ? std::to_string(*id) : "-";
}

}  // namespace

std::string FormatRequestLogLine(const HttpRequest& request, const HttpReply& reply,
                                 std::chrono::microseconds elapsed) {
  char error[16];
  std::snprintf(error, sizeof error, "0x%X", static_cast<unsigned>(reply.alpacaErrorNumber));
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3fms", static_cast<double>(elapsed.count()) / 1000);
  return "request " + Printable(request.method) + " " + Printable(request.path) +
         " client=" + ClientOf(request) + " status=" + std::to_string(reply.status) +
         " error=" + error + " " + duration;
}

}  // namespace kavrel::alpaca
