#include "alpaca/api/reply.h"

namespace kavrel::alpaca {

namespace {

HttpReply JsonReply(Json body, const AlpacaError& error, const Transaction& transaction) {
  body["ClientTransactionID"] = transaction.clientTransactionId;
  body["ServerTransactionID"] = transaction.serverTransactionId;
  body["ErrorNumber"] = error.number;
  body["ErrorMessage"] = error.message;
  HttpReply reply;
  reply.alpacaErrorNumber = error.number;
  // Non-ASCII text (there is none of ours) is escaped rather than refused.
  reply.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return reply;
}

HttpReply DocumentReply(int status, std::string contentType, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = std::move(contentType);
  reply.body = std::move(body);
  return reply;
}

}  // namespace

HttpReply AlpacaValueReply(const std::optional<Json>& value, const Transaction& transaction) {
  Json body = Json::object();
  if (value) body["Value"] = *value;
  return JsonReply(std::move(body), {}, transaction);
}

HttpReply AlpacaErrorReply(const AlpacaError& error, const Transaction& transaction) {
  return JsonReply(Json::object(), error, transaction);
}

HttpReply TextReply(int status, std::string text) {
  return DocumentReply(status, "text/plain; charset=utf-8", std::move(text));
}

HttpReply HtmlReply(int status, std::string html) {
  return DocumentReply(status, "text/html; charset=utf-8", std::move(html));
}

}  // namespace kavrel::alpaca
