// One client connection of the HTTP transport, driven by the event loop: it
// reads a request, hands it to the router's workers, writes the answer, and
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

struct ConnectionLimits {
  std::chrono::milliseconds requestDeadline{5000};
  std::chrono::milliseconds writeDeadline{5000};
  size_t maxHeaderBytes = 8 * 1024;
  size_t maxBodyBytes = 16 * 1024;
  size_t maxHeaders = 64;
};

// What a connection needs of its server. Dispatch may be called from the
// event thread only and calls `answer` once, on any thread.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  virtual void Dispatch(HttpRequest request, std::function<void(HttpReply)> answer) = 0;
  // The connection is gone (called from its destructor).
  virtual void Closed(const std::string& address) = 0;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(boost::asio::ip::tcp::socket socket, std::string address, ConnectionHost& host,
                 const ConnectionLimits& limits);
  ~HttpConnection();

  void Start() { ReadNext(); }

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
