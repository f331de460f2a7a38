// Routes one HTTP request of the Alpaca server to the device API, the
// management API, the setup page, the control page and its wire trace, with
// no HTTP library involved: the server turns each request into an
// HttpRequest and sends back the HttpReply. The Host rule applies to every
// request, so a browser page of another site cannot reach the driver through
// a rebound name.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "alpaca/alpaca_options.h"
#include "alpaca/api/device_api.h"
#include "alpaca/api/management_api.h"
#include "alpaca/api/reply.h"
#include "alpaca/pages/setup_page.h"
#include "alpaca/request_guard.h"
#include "driver/focuser.h"
#include "platform/platform_services.h"
#include "platform/tracing_serial.h"

namespace kavrel::alpaca {

struct HttpRequest {
  std::string method;  // "GET", "PUT", "POST", ...
  std::string path;
  std::vector<Parameter> parameters;  // query and form, in order
  std::string host;
  std::string origin;
  std::string referer;
};

class Router {
 public:
  // Reads (or makes) the device's UniqueID on the apartment.
  Router(PlatformServices& services, Focuser& focuser, const WireRecorder* wire,
         const AlpacaOptions& options);

  // Also gives the request log its line, when there is one.
  HttpReply Route(const HttpRequest& request);
  // Before the transport joins its threads: every request waiting for the
  // driver's thread is answered at once, and later ones that need it fail.
  void Stop() { m_Device.Stop(); }
  // The port actually bound, for the Host rule when port 0 was asked for.
  void SetBoundPort(int port) { m_HostRules.port = port; }

 private:
  // The reply of the part the path names, without the log line.
  HttpReply Answer(const HttpRequest& request);
  HttpReply RouteApi(HttpMethod method, const std::string& rest, const HttpRequest& request);
  HttpReply Trace(const HttpRequest& request);
  static HttpReply Asset(std::string_view name);

  PlatformServices& m_Services;
  const WireRecorder* m_Wire;
  HostRules m_HostRules;
  TransactionCounter m_Transactions;
  DeviceApi m_Device;
  ManagementApi m_Management;
  SetupPage m_Setup;
  std::function<void(const std::string&)> m_RequestLog;
};

}  // namespace kavrel::alpaca
