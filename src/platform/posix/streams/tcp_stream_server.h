// A TCP server of plain byte streams on a StreamThread: it accepts clients,
// hands what they send to StreamEvents and writes what it is given, each
// client with its own OutputQueue.
//
// No client can lock the others out or hold the memory: at the connection
// limit a newcomer is always admitted, and the client that has waited
// longest since it last sent anything makes room, one that never sent a
// whole message before one that did (one with a message half read is
// spared); only when every client is in the middle of a message is the
// newcomer refused. Either way the one closed is told why first. A
// client is dropped for not reading only when the socket has taken nothing
// for `stalledFor` while much waits (past a quarter of its limit, looked at
// twice a second, or past its limit when more comes); when the queues of all
// clients together pass their limit the one with the most waiting goes. A
// failed accept (out of descriptors) pauses accepting briefly instead of
// spinning.
#pragma once

#include <chrono>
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
  std::size_t maxTotalQueuedBytes = 32 * 1024 * 1024;
  // How long a client past its queue limit may go without taking a byte.
  std::chrono::milliseconds stalledFor{2000};
  std::chrono::milliseconds acceptPause{100};
  // Whether the client is in the middle of a message (spared from making
  // room); none is when not given.
  std::function<bool(uint64_t client)> midMessage;
  // Whether the client has sent a whole message yet; those that have not
  // make room first. All have when not given.
  std::function<bool(uint64_t client)> spokeUp;
  // The bytes that tell a client why it is closed; nothing when not given.
  std::function<std::string(const std::string& reason)> farewell;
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
  // On the stream thread only. Never reports a close from inside. `key` and
  // `replaceable` as for OutputQueue::Push.
  void Write(uint64_t client, const std::string& bytes, const std::string& key = {},
             bool replaceable = false);
  // On the stream thread only: no more is read from the client until resumed.
  void PauseReading(uint64_t client);
  void ResumeReading(uint64_t client);
  // On the stream thread, or once it has stopped.
  void CloseAll();

 private:
  class Impl;
  std::unique_ptr<Impl> m_Impl;
};

}  // namespace kavrel
