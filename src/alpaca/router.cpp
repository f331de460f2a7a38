#include "alpaca/router.h"

#include <charconv>
#include <chrono>

#include "alpaca/focuser_notice.h"
#include "alpaca/pages/html.h"
#include "alpaca/pages/web_assets.h"
#include "alpaca/request_log.h"
#include "errors/errors.h"

namespace kavrel::alpaca {

namespace {

constexpr std::string_view kApiPrefix = "/api/v1/";
constexpr std::string_view kManagementPrefix = "/management/";
constexpr std::string_view kTracePath = "/control/v1/trace";
constexpr std::string_view kControlTokenPath = "/control/v1/token";

HttpReply MethodNotAllowed(std::string_view what, std::string_view allowed) {
  HttpReply reply = TextReply(405, std::string(what) + " answers " + std::string(allowed));
  reply.headers.emplace_back("Allow", std::string(allowed));
  return reply;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string UniqueIdFromStore(PlatformServices& services, ApartmentCalls& calls) {
  return calls.Wait([&services] {
    std::unique_ptr<HelperProfile> profile = services.CreateProfile();
    return LoadOrCreateUniqueId(*profile);
  });
}

constexpr std::string_view kSetupPrefix = "/setup/v1/focuser/";
constexpr std::string_view kSetupSuffix = "/setup";

// The device number in text as Alpaca writes it: decimal, no sign, no
// leading zero; nullopt for anything else or one beyond `count`.
std::optional<size_t> DeviceNumber(std::string_view text, size_t count) {
  if (text.empty() || text.size() > 4 || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  size_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number >= count) {
    return std::nullopt;
  }
  return number;
}

std::string DeviceList(size_t count) {
  return count == 1 ? "this server has focuser/0"
                    : "this server has focuser/0 to focuser/" + std::to_string(count - 1);
}

}  // namespace

struct Router::Device {
  Device(const RoutedDevice& routed, size_t number, const AlpacaOptions& options, bool several)
      : name(routed.name),
        number(number),
        services(routed.services),
        wire(routed.wire),
        api(routed.queue, routed.focuser, ApartmentCalls::SteadyClock(),
            {std::chrono::minutes(options.clientIdleMinutes), Named(options.notice, several)}),
        uniqueId(UniqueIdFromStore(services, api.Calls())),
        setup(
            services, api.Calls(), routed.focuser, [this] { return api.AnyClientConnected(); },
            [this] { return LinkedAdvice(api.ConnectedClients(), api.ClientIdleLimit()); },
            [this](std::chrono::microseconds arrived, CallerExecutor& caller,
                   std::function<void(std::optional<DriverError>)> done) {
              api.DisconnectAllClients(
                  arrived, caller,
                  [done = std::move(done)](CallOutcome<std::vector<ClientKey>> outcome) {
                    try {
                      outcome.Take();
                      done(std::nullopt);
                    } catch (...) {
                      done(ToDriverError(std::current_exception()));
                    }
                  });
            }) {
    setup.UsePaths(std::string(kSetupPrefix) + std::to_string(number) + std::string(kSetupSuffix),
                   number == 0 ? "/" : "/?device=" + std::to_string(number));
  }

  // With several focusers a line says which one it is about.
  std::function<void(const std::string&)> Named(std::function<void(const std::string&)> notice,
                                                bool several) const {
    return NamedNotice(std::move(notice), name, several);
  }

  std::string name;
  size_t number;
  PlatformServices& services;
  const WireRecorder* wire;
  DeviceApi api;
  std::string uniqueId;
  SetupPage setup;
};

Router::Router(PlatformServices& services, ApartmentQueue& queue, Focuser& focuser,
               const WireRecorder* wire, const AlpacaOptions& options)
    : Router({RoutedDevice{kDeviceName, services, focuser, queue, wire}}, options) {}

Router::Router(const std::vector<RoutedDevice>& devices, const AlpacaOptions& options)
    : m_HostRules{options.bindAddress, options.port, options.allowedHostNames},
      m_RequestLog(options.requestLog) {
  if (devices.empty()) {
    throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                      "The Alpaca server was given no focuser to serve.");
  }
  std::vector<ManagedDevice> managed;
  for (size_t number = 0; number < devices.size(); ++number) {
    m_Devices.push_back(
        std::make_unique<Device>(devices[number], number, options, devices.size() > 1));
    Device& device = *m_Devices.back();
    managed.push_back({device.name, device.uniqueId, device.api});
  }
  m_Management = std::make_unique<ManagementApi>(std::move(managed), options.location);
}

Router::~Router() = default;

void Router::Stop() {
  for (const auto& device : m_Devices) device->api.Stop();
}

Router::Device* Router::DeviceOfPage(const HttpRequest& request) const {
  const AlpacaParameters parameters(HttpMethod::Get, request.parameters);
  const std::string* text = parameters.Find("device");
  if (text == nullptr) return m_Devices.front().get();
  const std::optional<size_t> number = DeviceNumber(*text, m_Devices.size());
  return number ? m_Devices[*number].get() : nullptr;
}

HttpReply Router::SetupChoice() const {
  std::string items;
  for (const auto& device : m_Devices) {
    const std::string number = std::to_string(device->number);
    items += "<li><a href=\"" + std::string(kSetupPrefix) + number + std::string(kSetupSuffix) +
             "\">" + EscapeHtml(device->name) + "</a> (device " + number +
             ") · <a href=\"/?device=" + number + "\">control page</a></li>";
  }
  HttpReply reply =
      HtmlReply(200,
                "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Kavrel "
                "setup</title><link rel=\"stylesheet\" href=\"/setup.css\"></head><body><main "
                "class=\"message\"><h1>Which focuser?</h1><ul id=\"devices\">" +
                    items + "</ul></main></body></html>\n");
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

void Router::Route(const HttpRequest& request, CallerExecutor& caller, Answer answer) {
  if (!m_RequestLog) return Serve(request, caller, std::move(answer));
  const auto started = std::chrono::steady_clock::now();
  // The log's copy of the request goes with the answer.
  Serve(request, caller,
        [log = m_RequestLog, request, started, answer = std::move(answer)](HttpReply reply) {
          const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
              std::chrono::steady_clock::now() - started);
          log(FormatRequestLogLine(request, reply, elapsed));
          answer(std::move(reply));
        });
}

void Router::Serve(const HttpRequest& request, CallerExecutor& caller, Answer answer) {
  if (!HostAllowed(request.host, m_HostRules)) {
    return answer(TextReply(
        421,
        "Refused: the Host header does not name this server's address (\"" + request.host + "\")"));
  }
  const std::string& path = request.path;
  const bool isGet = request.method == "GET";
  const bool isPut = request.method == "PUT";
  const bool isPost = request.method == "POST";
  if (StartsWith(path, kApiPrefix)) {
    if (!isGet && !isPut) {
      const std::string_view rest = std::string_view(path).substr(kApiPrefix.size());
      const std::string_view member = rest.substr(rest.rfind('/') + 1);
      const std::string_view allowed = m_Devices.front()->api.AllowedMethods(member);
      if (allowed.empty()) return answer(TextReply(404, "No such member: " + std::string(member)));
      return answer(MethodNotAllowed("Member " + std::string(member), allowed));
    }
    if (isPut) {
      if (std::optional<HttpReply> refused = StateChangeRefusal(request)) return answer(*refused);
    }
    return RouteApi(isGet ? HttpMethod::Get : HttpMethod::Put, path.substr(kApiPrefix.size()),
                    request, caller, std::move(answer));
  }
  if (path == "/setup") {
    if (!isGet) return answer(MethodNotAllowed("The setup page", "GET"));
    return answer(m_Devices.size() == 1 ? m_Devices.front()->setup.Show() : SetupChoice());
  }
  if (StartsWith(path, kSetupPrefix) && path.ends_with(kSetupSuffix) &&
      path.size() > kSetupPrefix.size() + kSetupSuffix.size()) {
    const std::string_view number = std::string_view(path).substr(
        kSetupPrefix.size(), path.size() - kSetupPrefix.size() - kSetupSuffix.size());
    const std::optional<size_t> device = DeviceNumber(number, m_Devices.size());
    if (!device) {
      return answer(TextReply(404, "No such device: focuser/" + std::string(number) + " (" +
                                       DeviceList(m_Devices.size()) + ")"));
    }
    SetupPage& setup = m_Devices[*device]->setup;
    if (isGet) return answer(setup.Show());
    if (isPost) {
      if (auto refused = ForeignOriginRefusal(request.origin, request.fetchSite, request.host)) {
        return answer(TextReply(403, *refused));
      }
      return setup.Submit(AlpacaParameters(HttpMethod::Put, request.parameters),
                          {request.origin, request.referer, request.host}, request.arrived, caller,
                          std::move(answer));
    }
    return answer(MethodNotAllowed("The setup page", "GET, POST"));
  }
  if (StartsWith(path, kManagementPrefix)) {
    const std::string_view resource = std::string_view(path).substr(kManagementPrefix.size());
    const std::string_view allowed = ManagementApi::AllowedMethods(resource);
    if (allowed.empty()) {
      return answer(TextReply(404, "No such management resource: " + std::string(resource)));
    }
    if (request.method != allowed) {
      return answer(MethodNotAllowed(std::string(resource), allowed));
    }
    if (isPut) {
      if (std::optional<HttpReply> refused = StateChangeRefusal(request)) return answer(*refused);
    }
    const HttpMethod method = isGet ? HttpMethod::Get : HttpMethod::Put;
    return m_Management->Handle(method, resource, AlpacaParameters(method, request.parameters),
                                m_Transactions.Next(), request.arrived, caller, std::move(answer));
  }
  answer(Page(request));
}

HttpReply Router::Page(const HttpRequest& request) {
  const std::string& path = request.path;
  const bool isGet = request.method == "GET";
  if (path == kTracePath && isGet) return Trace(request);
  if (path == kControlTokenPath && isGet) {
    Json body = Json::object();
    body["Token"] = m_ControlTokens.Issue(m_Devices.front()->services.GetApartment().Now());
    HttpReply reply;
    reply.body = body.dump();
    return reply;
  }
  if (path == kSetupLayoutStylePath && isGet) return SetupLayoutStyle();
  // Only a path that starts at the root names a page (an empty one names none).
  if (isGet && StartsWith(path, "/")) {
    if (path == "/") return Asset("control.html");
    if (const WebAsset* asset = FindWebAsset(std::string_view(path).substr(1));
        asset != nullptr && path.find('/', 1) == std::string::npos) {
      return Asset(asset->name);
    }
  }
  return TextReply(404, "Not found: " + path);
}

std::optional<HttpReply> Router::StateChangeRefusal(const HttpRequest& request) const {
  if (auto refused = ForeignOriginRefusal(request.origin, request.fetchSite, request.host)) {
    return TextReply(403, *refused);
  }
  // A browser on this origin is the control page; its token shows it was
  // loaded from this run of the server.
  if (FromBrowser(request.origin, request.fetchSite) &&
      !m_ControlTokens.Valid(request.controlToken,
                             m_Devices.front()->services.GetApartment().Now())) {
    return TextReply(403,
                     "Refused: the page's token has expired or was not issued here; reload the "
                     "control page");
  }
  return std::nullopt;
}

void Router::RouteApi(HttpMethod method, const std::string& rest, const HttpRequest& request,
                      CallerExecutor& caller, Answer answer) {
  // <device type>/<device number>/<member>
  const size_t first = rest.find('/');
  const size_t second = first == std::string::npos ? first : rest.find('/', first + 1);
  if (second == std::string::npos || rest.find('/', second + 1) != std::string::npos) {
    return answer(TextReply(404, "Not found: expected /api/v1/focuser/0/<member>"));
  }
  const std::string_view deviceType = std::string_view(rest).substr(0, first);
  const std::string_view deviceNumber =
      std::string_view(rest).substr(first + 1, second - first - 1);
  const std::string_view member = std::string_view(rest).substr(second + 1);
  const std::optional<size_t> device =
      deviceType == "focuser" ? DeviceNumber(deviceNumber, m_Devices.size()) : std::nullopt;
  if (!device) {
    return answer(TextReply(404, "No such device: " + std::string(deviceType) + "/" +
                                     std::string(deviceNumber) + " (" +
                                     DeviceList(m_Devices.size()) + ")"));
  }
  m_Devices[*device]->api.Handle(method, member, AlpacaParameters(method, request.parameters),
                                 m_Transactions.Next(), request.arrived, caller, std::move(answer));
}

HttpReply Router::Trace(const HttpRequest& request) {
  const AlpacaParameters parameters(HttpMethod::Get, request.parameters);
  const Device* device = DeviceOfPage(request);
  if (device == nullptr) {
    return TextReply(400,
                     "Parameter device names no device (" + DeviceList(m_Devices.size()) + ")");
  }
  int64_t since = 0;
  if (const std::string* text = parameters.Find("since")) {
    // Microseconds of the apartment's clock.
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), since);
    if (text->empty() || error != std::errc() || end != text->data() + text->size() || since < 0) {
      return TextReply(400, "Parameter since is not a time in microseconds");
    }
  }
  Json events = Json::array();
  if (device->wire != nullptr) {
    for (const WireEvent& event : device->wire->EventsSince(std::chrono::microseconds(since))) {
      Json item = Json::object();
      item["Time"] = event.time.count();
      item["Direction"] = event.direction == WireEvent::Direction::Sent ? "sent" : "received";
      item["Text"] = event.text;
      events.push_back(std::move(item));
    }
  }
  Json body = Json::object();
  // The apartment's clock is read from here: the page must not wait for the driver's thread.
  body["Now"] = device->services.GetApartment().Now().count();
  body["Events"] = std::move(events);
  HttpReply reply;
  reply.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return reply;
}

HttpReply Router::Asset(std::string_view name) {
  const WebAsset* asset = FindWebAsset(name);
  if (asset == nullptr) return TextReply(404, "Not found");
  HttpReply reply;
  reply.contentType = std::string(ContentTypeOf(name));
  reply.body = asset->text;
  return reply;
}

}  // namespace kavrel::alpaca
