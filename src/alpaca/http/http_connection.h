// One client connection of the HTTP transport, driven by the event loop: it
// reads a request, hands it to the router, writes the answer, and
// reads the next one from what the client already sent, so pipelined
// requests are answered one by one in order. While the router works the
// connection holds no thread. The whole head and body of a request must
// arrive within one deadline, counted from when the connection starts waiting
// for it (each byte does not renew it); a request the server refuses (too
// large, malformed, two Host headers, a transfer coding other than chunked
// alone, a body that is not a form) gets its answer at once and the
// connection closes.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alpaca/api/reply.h"
#include "alpaca/router.h"

namespace kavrel::alpaca {

class HttpConnection;

struct ConnectionLimits {
  std::chrono::milliseconds requestDeadline{5000};
  std::chrono::milliseconds writeDeadline{5000};
  size_t maxHeaderBytes = 8 * 1024;
  size_t maxBodyBytes = 16 * 1024;
  size_t maxHeaders = 64;
};

// What a connection needs of its server. Dispatch may be called from the
// event thread only and calls `answer` once, at once or later.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  virtual void Dispatch(HttpRequest request, std::function<void(HttpReply)> answer) = 0;
  // The connection waits for its next request (or its first).
  virtual void Waiting(HttpConnection& connection) = 0;
  // The connection has a complete request in hand until it waits again.
  virtual void Busy(HttpConnection& connection) = 0;
  // The connection's answer is written (or failed to be); called before it
  // reads on or closes.
  virtual void Answered(HttpConnection& connection) = 0;
  // The connection is gone (called from its destructor).
  virtual void Closed(HttpConnection& connection) = 0;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(boost::asio::ip::tcp::socket socket, std::string address, ConnectionHost& host,
                 const ConnectionLimits& limits);
  ~HttpConnection();

  void Start() { ReadNext(); }
  // Closes the connection at once to make room for another; what it still
  // has in hand ends with it.
  void Evict();
  const std::string& Address() const { return m_Address; }
  // True once the head of the request it waits for is in (its body may
  // still be coming): it is taking a request, no longer waiting for one.
  bool HasRequestHead() const { return m_Parser && m_Parser->is_header_done(); }

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void ReadNext();
  void OnHead(boost::beast::error_code error);
  void ReadBody();
  void OnRequest(boost::beast::error_code error);
  void OnReadError(boost::beast::error_code error);
  void Answer(HttpReply reply, bool keepAlive, bool headOnly);
  // Sends `reply` and closes, reading and dropping what the client still
  // sends for a moment, so that the answer is not lost to a reset.
  void Refuse(HttpReply reply);
  void Linger();
  void Drain();

  boost::beast::tcp_stream m_Stream;
  std::string m_Address;
  ConnectionHost& m_Host;
  const ConnectionLimits& m_Limits;
  boost::beast::flat_buffer m_Buffer;
  std::optional<Parser> m_Parser;
  std::string m_Out;
  size_t m_Lingered = 0;
};

}  // namespace kavrel::alpaca
