#include "alpaca/router.h"

#include <charconv>
#include <chrono>

#include "alpaca/pages/web_assets.h"
#include "alpaca/request_log.h"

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

}  // namespace

Router::Router(PlatformServices& services, Focuser& focuser, const WireRecorder* wire,
               const AlpacaOptions& options)
    : m_Services(services),
      m_Wire(wire),
      m_HostRules{options.bindAddress, options.port, options.allowedHostNames},
      m_Device(services.GetApartment(), focuser, ApartmentCalls::SteadyClock(),
               {std::chrono::minutes(options.clientIdleMinutes), options.notice}),
      m_Management(UniqueIdFromStore(services, m_Device.Calls()), options.location, m_Device),
      m_Setup(
          services, m_Device.Calls(), focuser, [this] { return m_Device.AnyClientConnected(); },
          [this] { return LinkedAdvice(m_Device.ConnectedClients(), m_Device.ClientIdleLimit()); },
          [this](std::chrono::microseconds arrived, CallerExecutor& caller,
                 std::function<void(std::optional<DriverError>)> done) {
            m_Device.DisconnectAllClients(
                arrived, caller,
                [done = std::move(done)](CallOutcome<std::vector<ClientKey>> outcome) {
                  try {
                    outcome.Take();
                    done(std::nullopt);
                  } catch (...) {
                    done(ToDriverError(std::current_exception()));
                  }
                });
          }),
      m_RequestLog(options.requestLog) {}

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
      const std::string_view allowed = m_Device.AllowedMethods(member);
      if (allowed.empty()) return answer(TextReply(404, "No such member: " + std::string(member)));
      return answer(MethodNotAllowed("Member " + std::string(member), allowed));
    }
    if (isPut) {
      if (std::optional<HttpReply> refused = StateChangeRefusal(request)) return answer(*refused);
    }
    return RouteApi(isGet ? HttpMethod::Get : HttpMethod::Put, path.substr(kApiPrefix.size()),
                    request, caller, std::move(answer));
  }
  if (path == "/setup" || path == kSetupPath) {
    if (isGet) return answer(m_Setup.Show());
    if (isPost && path == kSetupPath) {
      if (auto refused = ForeignOriginRefusal(request.origin, request.fetchSite, request.host)) {
        return answer(TextReply(403, *refused));
      }
      return m_Setup.Submit(AlpacaParameters(HttpMethod::Put, request.parameters),
                            {request.origin, request.referer, request.host}, request.arrived,
                            caller, std::move(answer));
    }
    return answer(MethodNotAllowed("The setup page", path == kSetupPath ? "GET, POST" : "GET"));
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
    return m_Management.Handle(method, resource, AlpacaParameters(method, request.parameters),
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
    body["Token"] = m_ControlTokens.Issue(m_Services.GetApartment().Now());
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
      !m_ControlTokens.Valid(request.controlToken, m_Services.GetApartment().Now())) {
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
  if (deviceType != "focuser" || deviceNumber != "0") {
    return answer(TextReply(404, "No such device: " + std::string(deviceType) + "/" +
                                     std::string(deviceNumber) + " (this server has focuser/0)"));
  }
  m_Device.Handle(method, member, AlpacaParameters(method, request.parameters),
                  m_Transactions.Next(), request.arrived, caller, std::move(answer));
}

HttpReply Router::Trace(const HttpRequest& request) {
  const AlpacaParameters parameters(HttpMethod::Get, request.parameters);
  int64_t since = 0;
  if (const std::string* text = parameters.Find("since")) {
    // Microseconds of the apartment's clock.
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), since);
    if (text->empty() || error != std::errc() || end != text->data() + text->size() || since < 0) {
      return TextReply(400, "Parameter since is not a time in microseconds");
    }
  }
  Json events = Json::array();
  if (m_Wire != nullptr) {
    for (const WireEvent& event : m_Wire->EventsSince(std::chrono::microseconds(since))) {
      Json item = Json::object();
      item["Time"] = event.time.count();
      item["Direction"] = event.direction == WireEvent::Direction::Sent ? "sent" : "received";
      item["Text"] = event.text;
      events.push_back(std::move(item));
    }
  }
  Json body = Json::object();
  // The apartment's clock is read from here: the page must not wait for the driver's thread.
  body["Now"] = m_Services.GetApartment().Now().count();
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
