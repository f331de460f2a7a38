// Protection of the pages and the API against other web sites in the user's
// browser. DNS rebinding: the Host header must name the address the server
// is bound to (or a name the operator allowed), so a page of another site
// whose name was pointed at this machine is refused. Cross-site forms: a
// setup save must come from this server's own page, by its Origin (or
// Referer) and by a token issued with the page. Every other request that
// changes state from a browser must come from this server's own origin too,
// and the control page's actions carry a token of the same kind.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::alpaca {

struct HostRules {
  std::string bindAddress;  // as given to the server: "127.0.0.1", "0.0.0.0", "::1", ...
  int port = 0;
  std::vector<std::string> allowedNames;  // extra host names the operator allowed
};

// True when `hostHeader` ("127.0.0.1:11111", "[::1]:11111", "localhost")
// names this server: the bound address, "localhost" on loopback, any address
// literal when bound to all addresses, or an allowed name; a port, when
// given, must be the bound port.
bool HostAllowed(std::string_view hostHeader, const HostRules& rules);

// True when the request's Origin, or without one its Referer, is
// "http://<host>" of this very request. A request with neither is refused.
bool SameOrigin(std::string_view origin, std::string_view referer, std::string_view hostHeader);

// Why a request that would change state is refused as coming from a page of
// another site, or nothing when it may go on: an Origin other than
// "http://<host>" of this very request (a literal "null" included), or a
// Sec-Fetch-Site that names another origin ("cross-site", "same-site").
// Alpaca clients send neither header; a browser sends both with every PUT
// and POST, so this server's own pages pass.
std::optional<std::string> ForeignOriginRefusal(std::string_view origin, std::string_view fetchSite,
                                                std::string_view hostHeader);
// True when the request came from a browser (it carries either header).
inline bool FromBrowser(std::string_view origin, std::string_view fetchSite) {
  return !origin.empty() || !fetchSite.empty();
}

// Tokens for the setup form, signed instead of stored: a token is the time
// it was issued and an HMAC-SHA256 of that time under a secret drawn when the
// tokens are made, checked without any table. So no number of page loads can
// push out the token of a form a user has open; a token is good until it is
// `lifetime` old, and never from another server's run.
class FormTokens {
 public:
  explicit FormTokens(std::chrono::seconds lifetime = std::chrono::hours(12));
  // `now` on the apartment's clock.
  std::string Issue(std::chrono::microseconds now) const;
  bool Valid(std::string_view token, std::chrono::microseconds now) const;

 private:
  std::string Signature(uint64_t issued) const;

  std::array<unsigned char, 32> m_Secret{};
  std::chrono::microseconds m_Lifetime;
};

}  // namespace kavrel::alpaca
