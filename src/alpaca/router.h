// Routes one HTTP request of the Alpaca server to the device API, the
// management API, the setup page, the control page and its wire trace, with
// no HTTP library involved: the server turns each request into an
// HttpRequest and sends back the HttpReply. The Host rule applies to every
// request, so a browser page of another site cannot reach the driver through
// a rebound name. Only PUT changes state on the APIs (a POST the setup save);
// any other method is answered 405 with the methods a resource takes, and a
// state change from another site's page is refused 403.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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
  std::string fetchSite{};     // Sec-Fetch-Site, sent by browsers
  std::string controlToken{};  // X-Kavrel-Token: the control page's token
  // When the whole request had arrived (steady clock): the deadline of a
  // call to the driver counts from here.
  std::chrono::microseconds arrived{0};
};

// One focuser the server serves, as device number = its place in the list:
// its own services (apartment, profile entry), Focuser, the one queue to
// the Focuser's apartment (the server calls through a group of its own on
// it) and wire record.
struct RoutedDevice {
  std::string name;
  PlatformServices& services;
  Focuser& focuser;
  ApartmentQueue& queue;
  const WireRecorder* wire = nullptr;
};

class Router {
 public:
  // Reads (or makes) each device's UniqueID on its own apartment.
  Router(const std::vector<RoutedDevice>& devices, const AlpacaOptions& options);
  // One device, named as a server of one focuser names it.
  Router(PlatformServices& services, ApartmentQueue& queue, Focuser& focuser,
         const WireRecorder* wire, const AlpacaOptions& options);

  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  using Answer = std::function<void(HttpReply)>;
  // Answers once: at once for what needs no driver, else on `caller` when
  // the driver's thread has answered or the deadline has passed. Also gives
  // the request log its line, when there is one.
  void Route(const HttpRequest& request, CallerExecutor& caller, Answer answer);
  // Before the transport stops its loop: every request waiting for the
  // driver's thread is answered at once, and later ones that need it fail.
  void Stop();
  // The port actually bound, for the Host rule when port 0 was asked for.
  void SetBoundPort(int port) { m_HostRules.port = port; }

 private:
  void Serve(const HttpRequest& request, CallerExecutor& caller, Answer answer);
  void RouteApi(HttpMethod method, const std::string& rest, const HttpRequest& request,
                CallerExecutor& caller, Answer answer);
  // What needs neither the driver nor its thread: pages, trace.
  HttpReply Page(const HttpRequest& request);
  HttpReply Trace(const HttpRequest& request);
  // The page that lets a person choose which focuser to set up.
  HttpReply SetupChoice() const;

  struct Device;
  // The device a page's ?device=N names (device 0 without one); none when
  // it names no device of this server.
  Device* DeviceOfPage(const HttpRequest& request) const;
  // The refusal of a state-changing request from another site's page, or of
  // a browser's without the control page's token; none when it may go on.
  std::optional<HttpReply> StateChangeRefusal(const HttpRequest& request) const;
  static HttpReply Asset(std::string_view name);

  HostRules m_HostRules;
  TransactionCounter m_Transactions;
  std::vector<std::unique_ptr<Device>> m_Devices;
  std::unique_ptr<ManagementApi> m_Management;
  // Issued to the control page for its actions (/control/v1/token).
  FormTokens m_ControlTokens;
  std::function<void(const std::string&)> m_RequestLog;
};

}  // namespace kavrel::alpaca
