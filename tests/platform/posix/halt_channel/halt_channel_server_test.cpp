// The halt channel over real UNIX sockets: the holder's server in a scratch
// directory, asked by RequestHalt and by raw clients.
#include "platform/posix/halt_channel/halt_channel_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>

#include "driver/driver_error.h"
#include "platform/posix/halt_channel/halt_channel_client.h"
#include "temporary_directory.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using halt_channel::Answer;

constexpr uid_t kNobody = 65534;
constexpr uid_t kDaemon = 1;

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// What a client that is not RequestHalt hears after sending `request`.
std::string RawExchange(const std::filesystem::path& socket, const std::string& request) {
  const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(connection);
    return "(no connection)";
  }
  if (!request.empty()) {
    [[maybe_unused]] const ssize_t sent = ::send(connection, request.data(), request.size(), 0);
  }
  ::shutdown(connection, SHUT_WR);  // a request without its line end is all there is
  std::string reply;
  char buffer[256];
  for (ssize_t count = 0; (count = ::read(connection, buffer, sizeof buffer)) > 0;) {
    reply.append(buffer, static_cast<size_t>(count));
  }
  ::close(connection);
  return reply;
}

struct ServerRig {
  ServerRig()
      : server(
            [this](const PeerCredentials& peer) {
              ++calls;
              askedBy = peer.pid;
              return answer;
            },
            directory.Path() / "kavrel") {}
  testing::TemporaryDirectory directory;
  std::atomic<int> calls{0};
  std::atomic<pid_t> askedBy{0};
  Answer answer{Answer::Kind::kHalted, 20402, ""};
  HaltChannelServer server;
};

TEST(HaltChannelServer, AnswersTheHolderUsersHaltRequestFromAPrivateSocket) {
  ServerRig rig;
  const std::filesystem::path socket = rig.server.Serve("/dev/pts/77");
  EXPECT_EQ(socket, rig.directory.Path() / "kavrel" / "dev+pts+77");
  EXPECT_TRUE(S_ISSOCK(ModeOf(socket)));
  EXPECT_EQ(ModeOf(socket) & 0777, 0600u);
  EXPECT_EQ(ModeOf(socket.parent_path()) & 0777, 0700u);

  const std::optional<HaltChannelReply> reply = RequestHalt(socket, 5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->holder.pid, ::getpid());
  EXPECT_EQ(reply->answer.kind, Answer::Kind::kHalted);
  EXPECT_EQ(reply->answer.position, 20402);
  EXPECT_EQ(rig.calls, 1);
  EXPECT_EQ(rig.askedBy, ::getpid());

  rig.answer = {Answer::Kind::kFailed, std::nullopt, "The controller did not answer."};
  const std::optional<HaltChannelReply> failed = RequestHalt(socket, 5s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->answer.kind, Answer::Kind::kFailed);
  EXPECT_EQ(failed->answer.text, "The controller did not answer.");

  // Only "halt" halts.
  for (const std::string& request :
       std::vector<std::string>{"", "halt", "stop\n", std::string(5000, 'x')}) {
    EXPECT_TRUE(RawExchange(socket, request).starts_with("refused ")) << request.substr(0, 10);
  }
  EXPECT_EQ(rig.calls, 2);

  rig.server.Unserve();
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(RequestHalt(socket, 5s));  // nobody listens: no answer, no error
}

TEST(HaltChannelServer, ReplacesASocketLeftByADeadHolderButNothingElse) {
  ServerRig rig;
  const std::filesystem::path socket = rig.directory.Path() / "kavrel" / "dev+pts+78";
  std::filesystem::create_directory(socket.parent_path());
  {
    // Bound and closed: what a killed holder leaves.
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(left);
  }
  EXPECT_FALSE(RequestHalt(socket, 5s));
  EXPECT_EQ(rig.server.Serve("/dev/pts/78"), socket);
  EXPECT_TRUE(RequestHalt(socket, 5s));

  const std::filesystem::path other = rig.directory.Path() / "kavrel" / "dev+pts+79";
  testing::WriteFile(other, "not a socket");
  try {
    rig.server.Serve("/dev/pts/79");
    ADD_FAILURE() << "served over a file";
  } catch (const DriverError& error) {
    EXPECT_NE(error.Description().find(other.string() + " exists and is not a socket"),
              std::string::npos)
        << error.Description();
  }
  EXPECT_EQ(testing::ReadFile(other), "not a socket");
}

// Forks a child that acts as `uid` and runs `work`, whose result is the exit status.
int AsUser(uid_t uid, const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(100);
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Sockets opened up to everybody, as a mistake would: the kernel's word on
// who is at the other end still decides, at both ends.
TEST(HaltChannelServer, EachEndRefusesAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the users nobody and daemon";
  ServerRig rig;
  const std::filesystem::path socket = rig.server.Serve("/dev/pts/80");
  std::filesystem::permissions(rig.directory.Path(), std::filesystem::perms::all);
  std::filesystem::permissions(socket.parent_path(), std::filesystem::perms::all);
  std::filesystem::permissions(socket, std::filesystem::perms::all);
  // nobody asks root's holder: refused before the request is read.
  EXPECT_EQ(AsUser(kNobody,
                   [&socket] {
                     const std::optional<HaltChannelReply> reply = RequestHalt(socket, 5s);
                     return reply && reply->answer.kind == Answer::Kind::kRefused ? 0 : 1;
                   }),
            0);
  EXPECT_EQ(rig.calls, 0);

  // daemon asks nobody's holder: the asking end will not talk to it.
  const std::filesystem::path open = rig.directory.Path() / "open";
  std::filesystem::create_directory(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    HaltChannelServer nobodys([](const PeerCredentials&) { return Answer{}; }, open / "kavrel");
    const std::filesystem::path served = nobodys.Serve("/dev/pts/81");
    std::filesystem::permissions(served.parent_path(), std::filesystem::perms::all);
    std::filesystem::permissions(served, std::filesystem::perms::all);
    [[maybe_unused]] const ssize_t told = ::write(ready[1], "1", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const std::filesystem::path nobodysSocket = open / "kavrel" / "dev+pts+81";
  EXPECT_EQ(AsUser(kDaemon,
                   [&nobodysSocket] {
                     try {
                       RequestHalt(nobodysSocket, 5s);
                     } catch (const DriverError& error) {
                       return std::string(error.Description()).find("belongs to user 65534") !=
                                      std::string::npos
                                  ? 0
                                  : 2;
                     }
                     return 1;
                   }),
            0);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace kavrel
