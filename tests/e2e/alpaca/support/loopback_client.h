// A raw HTTP/1.1 client on a plain socket for the hostile and unlucky
// clients of the server's tests and benchmarks: it writes exactly the bytes it
// is given (half a head, two requests at once, a duplicate header) from a
// chosen loopback source address, and reads answers one at a time. Every read
// waits at most a given time, so a test never hangs on a silent server.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::e2e {

struct RawReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class LoopbackConnection {
 public:
  // Connects to 127.0.0.1:port from `source` (any 127.x.y.z address),
  // giving up after `connectLimit` when the server's backlog is full.
  LoopbackConnection(int port, const std::string& source = "127.0.0.1",
                     std::chrono::milliseconds connectLimit = std::chrono::seconds(5));
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool Connected() const { return m_Socket >= 0; }
  bool Send(std::string_view bytes);
  // The next whole answer; nothing when the server closed first or `limit`
  // passed.
  std::optional<RawReply> Read(std::chrono::milliseconds limit);
  // True when the server has closed the connection, without waiting (any
  // answer bytes are discarded).
  bool ClosedByServerNow();
  // True when the server closes the connection within `limit` (any answer
  // bytes before the close are discarded).
  bool ClosedByServer(std::chrono::milliseconds limit);

 private:
  // Appends what arrives before the deadline; false on close, error or time.
  bool Receive(std::chrono::steady_clock::time_point deadline);

  int m_Socket = -1;
  std::string m_Received;
};

// One request, its answer read within `limit`, on a fresh connection.
std::optional<RawReply> RoundTrip(int port, const std::string& request,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10));

// "GET <target> HTTP/1.1" with a Host header naming 127.0.0.1:port.
std::string GetRequest(int port, const std::string& target);
// A form PUT with its Content-Length.
std::string PutRequest(int port, const std::string& target, const std::string& form);

// Raises this process's soft limit of open files to its hard limit; returns
// the new soft limit.
long RaiseOpenFileLimit();

}  // namespace kavrel::e2e
