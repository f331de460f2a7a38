// The request log of `kavrel serve --log-requests`: one line per request,
//   request PUT /api/v1/focuser/0/move client=11 status=200 error=0x401 1.234ms
// with the ClientID ("-" when the request has none or an unreadable one),
// the HTTP status, the Alpaca ErrorNumber (0x0 for success) and the time the
// server took. Bytes of the path outside printable ASCII are written as \xNN,
// so no request can forge or split a log line.
#pragma once

#include <chrono>
#include <string>

#include "alpaca/api/reply.h"

namespace kavrel::alpaca {

struct HttpRequest;

std::string FormatRequestLogLine(const HttpRequest& request, const HttpReply& reply,
                                 std::chrono::microseconds elapsed);

}  // namespace kavrel::alpaca
