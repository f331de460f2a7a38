#include "alpaca/request_guard.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>

#include "alpaca/api/parameters.h"
#include "platform/posix/asio/bind_address.h"

namespace kavrel::alpaca {

namespace {

struct HostAndPort {
  std::string host;
  std::string port;  // empty when not given
};

HostAndPort SplitHost(std::string_view header) {
  HostAndPort result;
  if (!header.empty() && header.front() == '[') {
    const size_t close = header.find(']');
    if (close == std::string_view::npos) return {std::string(header), ""};
    result.host = std::string(header.substr(1, close - 1));
    std::string_view rest = header.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') result.port = std::string(rest.substr(1));
    return result;
  }
  const size_t colon = header.find(':');
  // More than one colon without brackets is no valid host header.
  if (colon != std::string_view::npos && header.find(':', colon + 1) == std::string_view::npos) {
    result.host = std::string(header.substr(0, colon));
    result.port = std::string(header.substr(colon + 1));
  } else {
    result.host = std::string(header);
  }
  return result;
}

bool IsAddressLiteral(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The same address in two spellings ("::1" and "0:0::1") compares equal.
bool SameAddress(const std::string& left, const std::string& right) {
  unsigned char a[16] = {};
  unsigned char b[16] = {};
  if (inet_pton(AF_INET, left.c_str(), a) == 1) {
    return inet_pton(AF_INET, right.c_str(), b) == 1 && std::equal(a, a + 4, b);
  }
  if (inet_pton(AF_INET6, left.c_str(), a) == 1) {
    return inet_pton(AF_INET6, right.c_str(), b) == 1 && std::equal(a, a + 16, b);
  }
  return false;
}

}  // namespace

bool HostAllowed(std::string_view hostHeader, const HostRules& rules) {
  const HostAndPort given = SplitHost(hostHeader);
  if (given.host.empty()) return false;
  if (!given.port.empty() && given.port != std::to_string(rules.port)) return false;
  for (const std::string& name : rules.allowedNames) {
    if (EqualsIgnoringCase(name, given.host)) return true;
  }
  if (IsAddressLiteral(given.host)) {
    // An address cannot be re-pointed by a DNS answer; a name can.
    return IsWildcardAddress(rules.bindAddress) || SameAddress(given.host, rules.bindAddress);
  }
  if (EqualsIgnoringCase(given.host, "localhost")) return IsLoopbackAddress(rules.bindAddress);
  return EqualsIgnoringCase(given.host, rules.bindAddress);
}

bool SameOrigin(std::string_view origin, std::string_view referer, std::string_view hostHeader) {
  if (hostHeader.empty()) return false;
  const std::string expected = "http://" + std::string(hostHeader);
  if (!origin.empty()) return origin == expected;
  if (referer.empty()) return false;
  return referer == expected || referer.substr(0, expected.size() + 1) == expected + "/";
}

std::optional<std::string> ForeignOriginRefusal(std::string_view origin, std::string_view fetchSite,
                                                std::string_view hostHeader) {
  if (EqualsIgnoringCase(fetchSite, "cross-site") || EqualsIgnoringCase(fetchSite, "same-site")) {
    return "Refused: a page of another site (Sec-Fetch-Site: " + std::string(fetchSite) +
           ") may not change the focuser's state; use this server's own pages or an Alpaca client";
  }
  if (!origin.empty() && origin != "http://" + std::string(hostHeader)) {
    return "Refused: a page of another origin (" + std::string(origin) +
           ") may not change the focuser's state; use this server's own pages or an Alpaca client";
  }
  return std::nullopt;
}

FormTokens::FormTokens(std::chrono::seconds lifetime) : m_Lifetime(lifetime) {
  std::random_device source;
  for (unsigned char& byte : m_Secret) byte = static_cast<unsigned char>(source());
}

std::string FormTokens::Signature(uint64_t issued) const {
  unsigned char message[8];
  for (int index = 0; index < 8; ++index) {
    message[index] = static_cast<unsigned char>(issued >> (56 - 8 * index));
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), m_Secret.data(), static_cast<int>(m_Secret.size()), message, sizeof message,
       mac, &length);
  std::string hex;
  char digits[3];
  for (unsigned int index = 0; index < length; ++index) {
    std::snprintf(digits, sizeof digits, "%02x", mac[index]);
    hex += digits;
  }
  return hex;
}

std::string FormTokens::Issue(std::chrono::microseconds now) const {
  const uint64_t issued = static_cast<uint64_t>(std::max<int64_t>(now.count(), 0));
  char time[17];
  std::snprintf(time, sizeof time, "%016llx", static_cast<unsigned long long>(issued));
  return time + Signature(issued);
}

bool FormTokens::Valid(std::string_view token, std::chrono::microseconds now) const {
  constexpr size_t kTimeDigits = 16;
  if (token.size() <= kTimeDigits) return false;
  uint64_t issued = 0;
  const char* timeEnd = token.data() + kTimeDigits;
  auto [end, error] = std::from_chars(token.data(), timeEnd, issued, 16);
  if (error != std::errc() || end != timeEnd) return false;
  const int64_t age = now.count() - static_cast<int64_t>(issued);
  if (static_cast<int64_t>(issued) < 0 || age < 0 || age > m_Lifetime.count()) return false;
  const std::string expected = Signature(issued);
  const std::string_view given = token.substr(kTimeDigits);
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace kavrel::alpaca
