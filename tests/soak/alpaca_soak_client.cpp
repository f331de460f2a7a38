// The client mix of ./dev soak: for a given time, several clients at once
// use a running Alpaca server on loopback as programs do — pollers on kept
// connections, a mover that moves and sometimes halts, a client that links
// and unlinks, one that opens a new connection for every page, one that
// hangs up halfway through a request, and a discovery prober. Prints what
// each got; exits 1 when a request found no answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Tally {
  std::atomic<long> requests{0};
  std::atomic<long> alpacaErrors{0};  // 200 replies carrying a non-zero ErrorNumber
  std::atomic<long> httpErrors{0};    // replies other than 200
  std::atomic<long> failures{0};      // no reply at all
  std::mutex mutex;
  std::map<int, long> statuses;  // HTTP statuses other than 200, and Alpaca errors

  void CountStatus(int status) {
    ++httpErrors;
    const std::lock_guard<std::mutex> lock(mutex);
    ++statuses[status];
  }
  void CountAlpacaError(long number) {
    ++alpacaErrors;
    const std::lock_guard<std::mutex> lock(mutex);
    ++statuses[-static_cast<int>(number)];
  }
  std::string Statuses() {
    const std::lock_guard<std::mutex> lock(mutex);
    std::string text;
    char number[32];
    for (const auto& [status, count] : statuses) {
      // Alpaca errors are kept as negative numbers and shown in hex.
      if (status < 0) {
        std::snprintf(number, sizeof number, " 0x%X:%ld", -status, count);
      } else {
        std::snprintf(number, sizeof number, " %d:%ld", status, count);
      }
      text += number;
    }
    return text;
  }
};

struct Reply {
  int status = 0;
  std::string body;
  bool close = false;
};

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t now = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (now <= 0) return false;
    sent += static_cast<size_t>(now);
  }
  return true;
}

// Reads one HTTP reply with a Content-Length body.
std::optional<Reply> ReadReply(int fd) {
  std::string data;
  char buffer[8192];
  size_t headerEnd = std::string::npos;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<size_t>(got));
  }
  Reply reply;
  if (data.compare(0, 9, "HTTP/1.1 ") != 0) return std::nullopt;
  reply.status = std::atoi(data.c_str() + 9);
  std::string headers = data.substr(0, headerEnd);
  for (char& character : headers) character = static_cast<char>(std::tolower(character));
  size_t length = 0;
  if (const size_t at = headers.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoul(headers.c_str() + at + 17, nullptr, 10);
  }
  reply.close = headers.find("\r\nconnection: close") != std::string::npos;
  reply.body = data.substr(headerEnd + 4);
  while (reply.body.size() < length) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    reply.body.append(buffer, static_cast<size_t>(got));
  }
  return reply;
}

class HttpClient {
 public:
  HttpClient(int port, Tally& tally, bool keepAlive)
      : m_Port(port), m_Tally(tally), m_KeepAlive(keepAlive) {}
  ~HttpClient() { Drop(); }

  std::optional<Reply> Get(const std::string& target) { return Send("GET", target, ""); }
  std::optional<Reply> Put(const std::string& member, const std::string& form) {
    return Send("PUT", "/api/v1/focuser/0/" + member, form);
  }

 private:
  std::optional<Reply> Send(const char* method, const std::string& target,
                            const std::string& form) {
    // A kept connection the server has closed (it closes after a number of
    // requests) is opened again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (m_Fd < 0) m_Fd = Connect(m_Port);
      if (m_Fd < 0) break;
      std::string request = std::string(method) + " " + target +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_Port) + "\r\n";
      if (!m_KeepAlive) request += "Connection: close\r\n";
      if (*method == 'P') {
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(form.size()) + "\r\n";
      }
      request += "\r\n" + form;
      const bool fresh = m_Requests == 0;
      std::optional<Reply> reply;
      if (SendAll(m_Fd, request)) reply = ReadReply(m_Fd);
      ++m_Requests;
      if (!reply) {
        Drop();
        if (fresh) break;  // a new connection that got no answer is a failure
        continue;
      }
      Count(*reply);
      if (reply->close || !m_KeepAlive) Drop();
      return reply;
    }
    ++m_Tally.failures;
    return std::nullopt;
  }

  void Count(const Reply& reply) {
    ++m_Tally.requests;
    if (reply.status != 200) {
      m_Tally.CountStatus(reply.status);
    } else if (const size_t at = reply.body.find("\"ErrorNumber\":"); at != std::string::npos) {
      const long number = std::strtol(reply.body.c_str() + at + 14, nullptr, 10);
      if (number != 0) m_Tally.CountAlpacaError(number);
    }
  }
  void Drop() {
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = -1;
    m_Requests = 0;
  }

  int m_Port;
  Tally& m_Tally;
  bool m_KeepAlive;
  int m_Fd = -1;
  long m_Requests = 0;
};

std::string Ids(int client, long& transaction) {
  return "ClientID=" + std::to_string(client) +
         "&ClientTransactionID=" + std::to_string(++transaction);
}

struct Mix {
  int port = 0;
  int discoveryPort = 0;
  Clock::time_point end;
  bool Running() const { return Clock::now() < end; }
};

void Poller(const Mix& mix, Tally& tally, int client) {
  HttpClient http(mix.port, tally, true);
  long transaction = 0;
  const char* members[] = {"position", "ismoving", "connected", "maxstep", "absolute"};
  for (int round = 0; mix.Running(); ++round) {
    http.Get("/api/v1/focuser/0/" + std::string(members[round % 5]) + "?" +
             Ids(client, transaction));
    std::this_thread::sleep_for(20ms);
  }
}

void Mover(const Mix& mix, Tally& tally, int client) {
  HttpClient http(mix.port, tally, true);
  std::mt19937 dice(9);
  long transaction = 0;
  http.Put("connected", "Connected=True&" + Ids(client, transaction));
  while (mix.Running()) {
    http.Put("move",
             "Position=" + std::to_string(15000 + dice() % 10000) + "&" + Ids(client, transaction));
    const bool halt = dice() % 3 == 0;
    const auto haltAt = Clock::now() + std::chrono::milliseconds(dice() % 3000);
    while (mix.Running()) {
      std::this_thread::sleep_for(100ms);
      if (halt && Clock::now() >= haltAt) {
        http.Put("halt", Ids(client, transaction));
        break;
      }
      const std::optional<Reply> moving =
          http.Get("/api/v1/focuser/0/ismoving?" + Ids(client, transaction));
      if (!moving || moving->body.find("\"Value\":false") != std::string::npos) break;
    }
  }
  http.Put("connected", "Connected=False&" + Ids(client, transaction));
}

void Linker(const Mix& mix, Tally& tally, int client) {
  HttpClient http(mix.port, tally, true);
  long transaction = 0;
  for (bool link = true; mix.Running(); link = !link) {
    http.Put("connected", std::string("Connected=") + (link ? "True" : "False") + "&" +
                              Ids(client, transaction));
    std::this_thread::sleep_for(700ms);
  }
  http.Put("connected", "Connected=False&" + Ids(client, transaction));
}

void Browser(const Mix& mix, Tally& tally) {
  const char* pages[] = {"/management/apiversions",          "/management/v1/description",
                         "/management/v1/configureddevices", "/",
                         "/setup/v1/focuser/0/setup",        "/control/v1/trace?since=0",
                         "/api/v1/focuser/0/nosuchmember"};
  for (int round = 0; mix.Running(); ++round) {
    HttpClient http(mix.port, tally, false);
    http.Get(pages[round % 7]);
    std::this_thread::sleep_for(30ms);
  }
}

// Opens a connection, sends part of a request and hangs up.
void HangUp(const Mix& mix, Tally& tally) {
  while (mix.Running()) {
    const int fd = Connect(mix.port);
    if (fd < 0) {
      ++tally.failures;
    } else {
      // Counted as answered when the server took the connection and the bytes.
      if (SendAll(fd, "GET /api/v1/focuser/0/position HTTP/1.1\r\nHost: 127.0")) {
        ++tally.requests;
      } else {
        ++tally.failures;
      }
      close(fd);
    }
    std::this_thread::sleep_for(200ms);
  }
}

void Discoverer(const Mix& mix, Tally& tally) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(mix.discoveryPort));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (mix.Running()) {
    sendto(fd, "alpacadiscovery1", 16, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    pollfd waiting{fd, POLLIN, 0};
    char buffer[256];
    if (poll(&waiting, 1, 2000) == 1 && recv(fd, buffer, sizeof buffer, 0) > 0) {
      ++tally.requests;
    } else {
      ++tally.failures;
    }
    std::this_thread::sleep_for(100ms);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ALPACA_PORT DISCOVERY_PORT SECONDS\n", argv[0]);
    return 2;
  }
  Mix mix;
  mix.port = std::atoi(argv[1]);
  mix.discoveryPort = std::atoi(argv[2]);
  mix.end = Clock::now() + std::chrono::seconds(std::atol(argv[3]));

  struct Client {
    const char* name;
    std::function<void(Tally&)> run;
    Tally tally;
  };
  std::deque<Client> clients;  // a Tally cannot move
  for (int poller = 1; poller <= 3; ++poller) {
    clients.emplace_back("poller", [&mix, poller](Tally& t) { Poller(mix, t, poller); });
  }
  clients.emplace_back("mover", [&mix](Tally& t) { Mover(mix, t, 10); });
  clients.emplace_back("linker", [&mix](Tally& t) { Linker(mix, t, 11); });
  clients.emplace_back("browser", [&mix](Tally& t) { Browser(mix, t); });
  clients.emplace_back("hang-up", [&mix](Tally& t) { HangUp(mix, t); });
  clients.emplace_back("discovery", [&mix](Tally& t) { Discoverer(mix, t); });

  std::vector<std::thread> threads;
  for (Client& client : clients) threads.emplace_back([&client] { client.run(client.tally); });
  for (std::thread& thread : threads) thread.join();

  long failures = 0;
  std::printf("%-10s %10s %12s %12s %9s  %s\n", "client", "answered", "alpaca-error", "http-error",
              "no-answer", "what went wrong (status or Alpaca error: count)");
  for (Client& client : clients) {
    std::printf("%-10s %10ld %12ld %12ld %9ld %s\n", client.name, client.tally.requests.load(),
                client.tally.alpacaErrors.load(), client.tally.httpErrors.load(),
                client.tally.failures.load(), client.tally.Statuses().c_str());
    failures += client.tally.failures.load();
  }
  return failures == 0 ? 0 : 1;
}
