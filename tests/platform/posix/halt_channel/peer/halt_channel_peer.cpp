// The other process of the halt channel's tests, run as another user through
// setpriv (a test must not fork once it has threads):
//   halt_channel_peer ask SOCKET
//     asks for a halt; prints the answer line, "none" when nobody listens,
//     or "error: TEXT" when the asking end refuses.
//   halt_channel_peer serve DIRECTORY DEVICE
//     serves the channel with its directory and socket opened up to
//     everybody (as a mistake would), prints the socket's path, answers
//     "halted 7" until standard input ends.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "errors/driver_error.h"
#include "platform/posix/halt_channel/halt_channel_client.h"
#include "platform/posix/halt_channel/halt_channel_server.h"

int main(int argc, char** argv) {
  using namespace kavrel;
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "ask" && argc == 3) {
      const std::optional<HaltChannelReply> reply = RequestHalt(argv[2], std::chrono::seconds(5));
      std::cout << (reply ? halt_channel::FormatAnswer(reply->answer) : "none") << std::endl;
      return 0;
    }
    if (mode == "serve" && argc == 4) {
      HaltChannelLoop loop;
      loop.Start();
      HaltChannelServer server(
          loop,
          [](const PeerCredentials&, const HaltChannelLoop::Reply& reply) {
            reply({halt_channel::Answer::Kind::kHalted, 7, ""});
          },
          argv[2]);
      const std::filesystem::path socket = server.Serve(argv[3]);
      std::filesystem::permissions(socket.parent_path(), std::filesystem::perms::all);
      std::filesystem::permissions(socket, std::filesystem::perms::all);
      std::cout << socket.string() << std::endl;
      char byte = 0;
      while (::read(STDIN_FILENO, &byte, 1) > 0) {
      }
      return 0;
    }
  } catch (const DriverError& error) {
    std::cout << "error: " << error.Description() << std::endl;
    return 0;
  }
  std::cerr << "usage: halt_channel_peer ask SOCKET | serve DIRECTORY DEVICE\n";
  return 2;
}
