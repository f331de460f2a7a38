#include "loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace kavrel::e2e {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The head's status and headers; nothing when the head is malformed.
std::optional<RawReply> ParseHead(std::string_view head) {
  RawReply reply;
  size_t lineEnd = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, lineEnd);
  if (statusLine.substr(0, 9) != "HTTP/1.1 " && statusLine.substr(0, 9) != "HTTP/1.0 ") {
    return std::nullopt;
  }
  reply.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
  while (lineEnd != std::string_view::npos && lineEnd + 2 < head.size()) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view line = head.substr(start, lineEnd - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    reply.headers[Lower(std::string(line.substr(0, colon)))] = std::string(value);
  }
  return reply;
}

}  // namespace

LoopbackConnection::LoopbackConnection(int port, const std::string& source,
                                       std::chrono::milliseconds connectLimit) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Linux bounds a blocking connect by the send timeout.
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(connectLimit.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>(connectLimit.count() % 1000 * 1000);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return;
  }
  m_Socket = fd;
}

LoopbackConnection::~LoopbackConnection() {
  if (m_Socket >= 0) close(m_Socket);
}

bool LoopbackConnection::Send(std::string_view bytes) {
  while (m_Socket >= 0 && !bytes.empty()) {
    const ssize_t sent = send(m_Socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return m_Socket >= 0;
}

bool LoopbackConnection::Receive(std::chrono::steady_clock::time_point deadline) {
  if (m_Socket < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd waiting{m_Socket, POLLIN, 0};
  const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
  if (ready <= 0) return false;
  char buffer[8192];
  const ssize_t got = recv(m_Socket, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  m_Received.append(buffer, static_cast<size_t>(got));
  return true;
}

std::optional<RawReply> LoopbackConnection::Read(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  size_t headEnd = 0;
  while ((headEnd = m_Received.find("\r\n\r\n")) == std::string::npos) {
    if (!Receive(deadline)) return std::nullopt;
  }
  std::optional<RawReply> reply = ParseHead(std::string_view(m_Received).substr(0, headEnd));
  if (!reply) return std::nullopt;
  const auto length = reply->headers.find("content-length");
  const size_t bodyLength = length == reply->headers.end() ? 0 : std::stoul(length->second);
  const size_t bodyStart = headEnd + 4;
  while (m_Received.size() < bodyStart + bodyLength) {
    if (!Receive(deadline)) return std::nullopt;
  }
  reply->body = m_Received.substr(bodyStart, bodyLength);
  m_Received.erase(0, bodyStart + bodyLength);
  return reply;
}

bool LoopbackConnection::ClosedByServer(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (m_Socket >= 0 && std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{m_Socket, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) return false;
    char buffer[8192];
    const ssize_t got = recv(m_Socket, buffer, sizeof buffer, 0);
    if (got <= 0) return true;
  }
  return false;
}

bool LoopbackConnection::ClosedByServerNow() {
  for (;;) {
    if (m_Socket < 0) return true;
    char buffer[8192];
    const ssize_t got = recv(m_Socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
}

std::optional<RawReply> RoundTrip(int port, const std::string& request,
                                  std::chrono::milliseconds limit) {
  LoopbackConnection connection(port);
  if (!connection.Send(request)) return std::nullopt;
  return connection.Read(limit);
}

std::string GetRequest(int port, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

std::string PutRequest(int port, const std::string& target, const std::string& form) {
  return "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(form.size()) + "\r\n\r\n" + form;
}

long RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace kavrel::e2e
