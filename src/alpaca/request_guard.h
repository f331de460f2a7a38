// Protection of the pages and the API against other web sites in the user's
// browser. DNS rebinding: the Host header must name the address the server
// is bound to (or a name the operator allowed), so a page of another site
// whose name was pointed at this machine is refused. Cross-site forms: a
// setup save must come from this server's own page, by its Origin (or
// Referer) and by a single-use token issued with the page.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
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

bool IsLoopbackAddress(std::string_view address);
bool IsWildcardAddress(std::string_view address);

// Tokens for the setup form: each page gets a fresh one, a save consumes it.
// Only the most recent tokens are kept, so the store cannot grow.
class FormTokens {
 public:
  explicit FormTokens(size_t capacity = 64) : m_Capacity(capacity) {}
  std::string Issue();
  // True, once, for a token that was issued and is still kept.
  bool Consume(std::string_view token);

 private:
  size_t m_Capacity;
  std::mutex m_Mutex;
  std::deque<std::string> m_Tokens;
};

}  // namespace kavrel::alpaca
