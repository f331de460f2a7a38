#include "alpaca/http/http_connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "alpaca/http/http_messages.h"

namespace kavrel::alpaca {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// After a refusal, what the client still sends is read and dropped for this
// long (and this much) before the socket closes.
constexpr std::chrono::seconds kLingerTime{2};
constexpr size_t kLingerBytes = 256 * 1024;

std::string Text(beast::string_view text) { return std::string(text.data(), text.size()); }

// A request the router can take, or the refusal it gets instead.
struct Converted {
  std::optional<HttpRequest> request;
  HttpReply refusal;
};

Converted ToHttpRequest(const http::request<http::string_body>& request) {
  const std::optional<RequestTarget> target =
      SplitRequestTarget(std::string_view(request.target().data(), request.target().size()));
  if (!target) {
    return {std::nullopt, TextReply(400, "Request refused: an absolute target must be http://")};
  }
  const bool hasQuery = request.method() == http::verb::get || request.method() == http::verb::head;
  const std::string contentType = Text(request[http::field::content_type]);
  if (!hasQuery && !IsFormContentType(contentType)) {
    return {std::nullopt,
            TextReply(400, "Request refused: the body's Content-Type is \"" + contentType +
                               "\"; this server reads application/x-www-form-urlencoded only")};
  }
  HttpRequest converted;
  converted.method = Text(request.method_string());
  const std::string_view pathAndQuery = target->pathAndQuery;
  const size_t question = pathAndQuery.find('?');
  converted.path = DecodePath(pathAndQuery.substr(0, question));
  if (hasQuery) {
    if (question != std::string_view::npos) {
      converted.parameters = ParseUrlEncoded(pathAndQuery.substr(question + 1));
    }
  } else {
    // A PUT or POST carries its parameters in the form body only.
    converted.parameters = ParseUrlEncoded(request.body());
  }
  // The host an absolute target names is the one asked for; a Host header
  // beside it does not count.
  converted.host = target->authority ? *target->authority : Text(request[http::field::host]);
  converted.origin = Text(request[http::field::origin]);
  converted.referer = Text(request[http::field::referer]);
  converted.fetchSite = Text(request["Sec-Fetch-Site"]);
  converted.controlToken = Text(request["X-Kavrel-Token"]);
  converted.arrived = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return {std::move(converted), {}};
}

// Every Transfer-Encoding field of the head, joined as one list.
std::string TransferEncoding(const http::request_header<>& head) {
  std::string joined;
  for (const auto& field : head) {
    if (field.name() != http::field::transfer_encoding) continue;
    if (!joined.empty()) joined += ",";
    joined += Text(field.value());
  }
  return joined;
}

bool IsHttpError(const beast::error_code& error) {
  return &error.category() == &http::make_error_code(http::error::bad_target).category();
}

}  // namespace

HttpConnection::HttpConnection(tcp::socket socket, std::string address, ConnectionHost& host,
                               const ConnectionLimits& limits)
    : m_Stream(std::move(socket)),
      m_Address(std::move(address)),
      m_Host(host),
      m_Limits(limits),
      m_Buffer(limits.maxHeaderBytes + limits.maxBodyBytes + 8 * 1024) {}

HttpConnection::~HttpConnection() { m_Host.Closed(*this); }

void HttpConnection::Evict() {
  beast::error_code ignored;
  m_Stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  m_Stream.socket().close(ignored);
}

void HttpConnection::ReadNext() {
  m_Host.Waiting(*this);
  m_Parser.emplace();
  m_Parser->header_limit(static_cast<std::uint32_t>(m_Limits.maxHeaderBytes));
  m_Parser->body_limit(m_Limits.maxBodyBytes);
  // One deadline for the whole request; the reads below do not renew it.
  m_Stream.expires_after(m_Limits.requestDeadline);
  http::async_read_header(
      m_Stream, m_Buffer, *m_Parser,
      [self = shared_from_this()](beast::error_code error, size_t) { self->OnHead(error); });
}

void HttpConnection::OnHead(beast::error_code error) {
  if (error) return OnReadError(error);
  // Refused before any of the body is read: what follows the head cannot be
  // framed, so it must never be taken as a next request.
  const http::request_header<>& head = m_Parser->get().base();
  if (head.count(http::field::transfer_encoding) > 0) {
    if (head.version() < 11) {
      return Refuse(TextReply(400, "Request refused: Transfer-Encoding in an HTTP/1.0 request"));
    }
    if (std::optional<HttpReply> refusal = TransferCodingRefusal(TransferEncoding(head))) {
      return Refuse(std::move(*refusal));
    }
  }
  if (beast::iequals(m_Parser->get()[http::field::expect], "100-continue") &&
      !m_Parser->is_done()) {
    m_Out = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(m_Stream, asio::buffer(m_Out),
                      [self = shared_from_this()](beast::error_code written, size_t) {
                        if (!written) self->ReadBody();
                      });
    return;
  }
  ReadBody();
}

void HttpConnection::ReadBody() {
  if (m_Parser->is_done()) return OnRequest({});
  http::async_read(
      m_Stream, m_Buffer, *m_Parser,
      [self = shared_from_this()](beast::error_code error, size_t) { self->OnRequest(error); });
}

void HttpConnection::OnReadError(beast::error_code error) {
  // A client that left, went quiet past the deadline, or stopped mid-request
  // gets nothing more; only a request the server cannot take gets an answer.
  if (!IsHttpError(error) || error == http::error::end_of_stream ||
      error == http::error::partial_message) {
    return;
  }
  if (error == http::error::body_limit) {
    return Refuse(TextReply(413, "Request refused: the body is larger than " +
                                     std::to_string(m_Limits.maxBodyBytes) + " bytes"));
  }
  if (error == http::error::header_limit) {
    return Refuse(TextReply(431, "Request refused: the head is larger than " +
                                     std::to_string(m_Limits.maxHeaderBytes) + " bytes"));
  }
  Refuse(TextReply(400, "Request refused: malformed HTTP (" + error.message() + ")"));
}

void HttpConnection::OnRequest(beast::error_code error) {
  if (error) return OnReadError(error);
  m_Host.Busy(*this);
  m_Stream.expires_never();
  const http::request<http::string_body>& request = m_Parser->get();
  size_t fields = 0;
  size_t hosts = 0;
  for (const auto& field : request) {
    ++fields;
    if (field.name() == http::field::host) ++hosts;
  }
  // Two Host headers would let the check and the router see different hosts.
  if (hosts > 1) return Refuse(TextReply(400, "Request refused: more than one Host header"));
  if (fields > m_Limits.maxHeaders) return Refuse(TextReply(431, "Too many header fields"));
  const bool keepAlive = request.keep_alive();
  const bool headOnly = request.method() == http::verb::head;
  Converted converted = ToHttpRequest(request);
  if (!converted.request) return Refuse(std::move(converted.refusal));
  m_Host.Dispatch(std::move(*converted.request),
                  [self = shared_from_this(), keepAlive, headOnly](HttpReply reply) mutable {
                    // On the event thread (at once when already there); `self` moves
                    // along so the last owner is there.
                    auto executor = self->m_Stream.get_executor();
                    asio::dispatch(executor, [self = std::move(self), reply = std::move(reply),
                                              keepAlive, headOnly]() mutable {
                      self->Answer(std::move(reply), keepAlive, headOnly);
                    });
                  });
}

void HttpConnection::Answer(HttpReply reply, bool keepAlive, bool headOnly) {
  m_Out = FormatReply(reply, {keepAlive, headOnly});
  m_Stream.expires_after(m_Limits.writeDeadline);
  asio::async_write(m_Stream, asio::buffer(m_Out),
                    [self = shared_from_this(), keepAlive](beast::error_code error, size_t) {
                      self->m_Host.Answered(*self);
                      if (error) return;
                      if (keepAlive) {
                        self->ReadNext();
                      } else {
                        self->Linger();
                      }
                    });
}

void HttpConnection::Refuse(HttpReply reply) {
  m_Out = FormatReply(reply, {false, false});
  m_Stream.expires_after(m_Limits.writeDeadline);
  asio::async_write(m_Stream, asio::buffer(m_Out),
                    [self = shared_from_this()](beast::error_code error, size_t) {
                      self->m_Host.Answered(*self);
                      if (!error) self->Linger();
                    });
}

void HttpConnection::Linger() {
  beast::error_code ignored;
  m_Stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  m_Stream.expires_after(kLingerTime);
  Drain();
}

void HttpConnection::Drain() {
  m_Buffer.clear();
  m_Stream.async_read_some(m_Buffer.prepare(4096),
                           [self = shared_from_this()](beast::error_code error, size_t got) {
                             self->m_Lingered += got;
                             if (!error && self->m_Lingered < kLingerBytes) self->Drain();
                           });
}

}  // namespace kavrel::alpaca
