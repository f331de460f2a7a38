// A TCP server of plain byte streams on a StreamThread: it accepts clients,
// hands what they send to StreamEvents and writes what it is given, each
// client with its own queue. A client that stops reading is dropped once its
// queue passes a limit, so it cannot hold memory or the others back; clients
// past the connection limit are turned away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/posix/streams/stream_events.h"
#include "platform/posix/streams/stream_thread.h"

namespace kavrel {

struct TcpStreamOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  std::size_t maxClients = 64;
  std::size_t maxQueuedBytes = 4 * 1024 * 1024;
};

class TcpStreamServer {
 public:
  using Log = std::function<void(const std::string&)>;

  TcpStreamServer(StreamThread& thread, TcpStreamOptions options, StreamEvents events, Log log);
  ~TcpStreamServer();
  TcpStreamServer(const TcpStreamServer&) = delete;
  TcpStreamServer& operator=(const TcpStreamServer&) = delete;

  // Binds and listens, and accepts on the thread from then on; returns the
  // port. Fails with a DriverError naming the address.
  int Listen();
  // On the stream thread only. Never reports a close from inside.
  void Write(uint64_t client, const std::string& bytes);
  // On the stream thread, or once it has stopped.
  void CloseAll();

 private:
  class Impl;
  std::unique_ptr<Impl> m_Impl;
};

}  // namespace kavrel
