// What the server sends back for one request, built without any HTTP
// library: status, content type and body. The Alpaca replies carry the
// transaction numbers with the exact field names clients look for.
#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alpaca/api/error_mapping.h"

namespace kavrel::alpaca {

using Json = nlohmann::ordered_json;

struct HttpReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The Alpaca ErrorNumber the body carries (0 for success and non-Alpaca
  // replies), for the request log.
  int32_t alpacaErrorNumber = 0;
};

struct Transaction {
  uint32_t clientTransactionId = 0;
  uint32_t serverTransactionId = 0;
};

// Server transaction numbers: 1, 2, 3, ... for the life of the server,
// taken on the HTTP event thread.
class TransactionCounter {
 public:
  uint32_t Next() { return m_Last.fetch_add(1, std::memory_order_relaxed) + 1; }

 private:
  std::atomic<uint32_t> m_Last{0};
};

// A success: with "Value" for a property or a method with a result, without it
// for a method that has none.
HttpReply AlpacaValueReply(const std::optional<Json>& value, const Transaction& transaction);
// A failure carried in a 200 reply, as Alpaca wants.
HttpReply AlpacaErrorReply(const AlpacaError& error, const Transaction& transaction);
HttpReply TextReply(int status, std::string text);
HttpReply HtmlReply(int status, std::string html);

}  // namespace kavrel::alpaca
