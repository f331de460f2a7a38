// The holder's end of the halt channel for one device: while its port is
// held, a UNIX socket named after the device answers "halt" requests from
// the same user or root (SO_PEERCRED; anyone else is refused). The socket is
// served by a HaltChannelLoop that may serve other devices' sockets too; the
// holder's own work never waits for a client. The directory is made 0700 and
// the socket 0600.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "platform/posix/halt_channel/halt_channel_loop.h"

namespace kavrel {

class HaltChannelServer {
 public:
  // Runs on the loop and answers later (see HaltChannelLoop).
  using Handler = HaltChannelLoop::Handler;

  // `directory` empty: HaltChannelDirectory(). `loop` must outlive this.
  HaltChannelServer(HaltChannelLoop& loop, Handler handler, std::filesystem::path directory = {});
  // Unserves: the handler is not called after this.
  ~HaltChannelServer();
  HaltChannelServer(const HaltChannelServer&) = delete;
  HaltChannelServer& operator=(const HaltChannelServer&) = delete;

  // Starts answering for `devicePath` (made canonical), in place of any
  // device served before; returns the socket. Never blocks on a client. Fails
  // with a DriverError that says why (no private directory, a name too long,
  // a socket there that is not ours).
  std::filesystem::path Serve(const std::string& devicePath);
  // Removes the socket; a request already handed to the handler is still
  // answered. Never blocks on a client.
  void Unserve();

 private:
  struct Listener {
    int number = -1;  // the loop's
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
  };

  // Unlinks the socket file when it is still the one bound, and stops
  // serving it.
  void Remove(const Listener& listener);

  HaltChannelLoop& m_Loop;
  Handler m_Handler;
  std::filesystem::path m_Directory;
  std::mutex m_Mutex;
  Listener m_Listener;  // guarded by m_Mutex
};

}  // namespace kavrel
