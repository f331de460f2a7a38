#include "alpaca/request_log.h"

#include <cstdio>

#include "alpaca/api/parameters.h"
#include "alpaca/router.h"
#include "errors/escaped_text.h"

namespace kavrel::alpaca {
namespace {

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
  return "request " + EscapedText(request.method, " ") + " " + EscapedText(request.path, " ") +
         " client=" + ClientOf(request) + " status=" + std::to_string(reply.status) +
         " error=" + error + " " + duration;
}

}  // namespace kavrel::alpaca
