// One poll loop for every halt channel socket of a process. Each step of a
// request (the accept, the peer's credentials, the request line, the answer)
// is a non-blocking step on the loop with its own deadline, and a handler
// only starts the halt: it answers later through its Reply, from any thread.
// So one loop serves the sockets of every device the process holds, and a
// halt for one device never waits behind a slow client or behind the halt
// of another device (whose driver may be held up by a silent controller).
//
// The loop runs on a thread of its own (Start), or on a thread that has
// nothing else to do until a descriptor becomes readable (RunUntil: a
// server's main thread, while it waits for its stop signal). Sockets taken
// while nobody runs it wait in their backlog until somebody does.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/posix/halt_channel/halt_channel_protocol.h"
#include "platform/posix/halt_channel/peer_credentials.h"

namespace kavrel {

class HaltChannelLoop {
 public:
  // Answers the request once, from any thread; once the loop is gone, or the
  // client has given up, the answer goes nowhere.
  using Reply = std::function<void(halt_channel::Answer)>;
  // Runs on the loop for a request "halt" from an allowed peer; must not
  // block: it starts the halt and answers through `reply` when done.
  using Handler = std::function<void(const PeerCredentials& peer, Reply reply)>;

  HaltChannelLoop();
  // Stops its thread and closes every socket; posted work still waiting is
  // dropped.
  ~HaltChannelLoop();
  HaltChannelLoop(const HaltChannelLoop&) = delete;
  HaltChannelLoop& operator=(const HaltChannelLoop&) = delete;

  // From now until destroyed, on a thread of its own.
  void Start();
  // On this thread until `descriptor` is readable (left unread). Not while
  // Start's thread runs the loop.
  void RunUntil(int descriptor);

  // Runs `work` on the loop's thread, in order of posting; from any thread.
  void Post(std::function<void()> work);
  // Runs `work` on the loop's thread at `when`, unless the returned handle
  // has been released by then.
  std::shared_ptr<void> RunAt(std::chrono::steady_clock::time_point when,
                              std::function<void()> work);

  // Takes a bound, listening, non-blocking socket and serves it with
  // `handler`; returns its number for Close. From any thread.
  int Listen(int descriptor, Handler handler);
  // Stops serving the socket and closes it: requests not yet handed to the
  // handler are dropped, those it has are still answered. Once this returns
  // the handler is not called again.
  void Close(int listener);

  struct State;

 private:
  std::shared_ptr<State> m_State;
  std::thread m_Thread;
};

}  // namespace kavrel
