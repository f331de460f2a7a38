// The holder's end of the halt channel: while a port is held, a UNIX socket
// named after its device answers "halt" requests from the same user or root
// (SO_PEERCRED; anyone else is refused), one at a time, on a thread of its
// own, so that the holder's own work never waits for a client. The handler
// runs on that thread and may block (it waits for the driver's halt); the
// directory is made 0700 and the socket 0600.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/halt_channel/halt_channel_protocol.h"
#include "platform/posix/halt_channel/peer_credentials.h"

namespace kavrel {

class HaltChannelServer {
 public:
  using Handler = std::function<halt_channel::Answer(const PeerCredentials& peer)>;

  // `directory` empty: HaltChannelDirectory().
  explicit HaltChannelServer(Handler handler, std::filesystem::path directory = {});
  // Stops serving and waits for a request in hand to be answered.
  ~HaltChannelServer();
  HaltChannelServer(const HaltChannelServer&) = delete;
  HaltChannelServer& operator=(const HaltChannelServer&) = delete;

  // Starts answering for `devicePath` (made canonical), in place of any
  // device served before; returns the socket. Never blocks on a client. Fails
  // with a DriverError that says why (no private directory, a name too long,
  // a socket there that is not ours).
  std::filesystem::path Serve(const std::string& devicePath);
  // Removes the socket; a request already accepted is still answered. Never
  // blocks on a client.
  void Unserve();

 private:
  struct Listener {
    int descriptor = -1;
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
  };

  void Run();
  void AnswerConnection(int connection);
  // Unlinks the socket file when it is still the one bound.
  static void Remove(const Listener& listener);
  void Wake();

  Handler m_Handler;
  std::filesystem::path m_Directory;
  int m_Wake = -1;  // an eventfd: the state below changed
  std::mutex m_Mutex;
  Listener m_Listener;         // guarded by m_Mutex
  std::vector<int> m_Retired;  // guarded by m_Mutex; closed by the thread
  bool m_Quit = false;         // guarded by m_Mutex
  std::thread m_Thread;
};

}  // namespace kavrel
