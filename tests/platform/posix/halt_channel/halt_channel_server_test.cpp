// The halt channel over real UNIX sockets: the holder's server in a scratch
// directory, asked by RequestHalt and by raw clients.
#include "platform/posix/halt_channel/halt_channel_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "errors/driver_error.h"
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

// halt_channel_peer run as another user through setpriv, with its standard
// input and output on pipes.
class PeerProcess {
 public:
  PeerProcess(uid_t uid, const std::vector<std::string>& arguments) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
      throw std::runtime_error("no pipe");
    }
    const std::string user = std::to_string(uid);
    std::vector<std::string> all{"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                                 HALT_CHANNEL_PEER};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const int failed = ::posix_spawnp(&m_Pid, "setpriv", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_Input = input[1];
    m_Output = output[0];
    if (failed != 0) throw std::runtime_error("cannot start setpriv");
  }
  ~PeerProcess() {
    if (m_Input >= 0) ::close(m_Input);
    ::close(m_Output);
    if (m_Pid > 0) ::waitpid(m_Pid, nullptr, 0);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The next line of its output; empty once it has ended or after 30 s.
  std::string ReadLine() {
    while (m_Read.find('\n') == std::string::npos) {
      pollfd wait{m_Output, POLLIN, 0};
      if (::poll(&wait, 1, 30'000) != 1) return "";
      char buffer[256];
      const ssize_t count = ::read(m_Output, buffer, sizeof buffer);
      if (count <= 0) return "";
      m_Read.append(buffer, static_cast<size_t>(count));
    }
    const size_t end = m_Read.find('\n');
    std::string line = m_Read.substr(0, end);
    m_Read.erase(0, end + 1);
    return line;
  }
  // Ends its standard input, which ends `serve`.
  void CloseInput() {
    ::close(m_Input);
    m_Input = -1;
  }

 private:
  pid_t m_Pid = -1;
  int m_Input = -1;
  int m_Output = -1;
  std::string m_Read;
};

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
  PeerProcess nobodyAsks(kNobody, {"ask", socket.string()});
  EXPECT_EQ(nobodyAsks.ReadLine(),
            "refused only the user of this kavrel process, or root, may halt it");
  EXPECT_EQ(rig.calls, 0);

  // daemon asks nobody's holder: the asking end will not talk to it.
  const std::filesystem::path open = rig.directory.Path() / "open";
  std::filesystem::create_directory(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  PeerProcess nobodyServes(kNobody, {"serve", (open / "kavrel").string(), "/dev/pts/81"});
  const std::string served = nobodyServes.ReadLine();
  ASSERT_EQ(served, (open / "kavrel" / "dev+pts+81").string());
  PeerProcess daemonAsks(kDaemon, {"ask", served});
  const std::string refused = daemonAsks.ReadLine();
  EXPECT_TRUE(refused.starts_with("error: ")) << refused;
  EXPECT_NE(refused.find("belongs to user 65534"), std::string::npos) << refused;
  // Root asks anyone's holder.
  const std::optional<HaltChannelReply> rootAsks = RequestHalt(served, 5s);
  ASSERT_TRUE(rootAsks);
  EXPECT_EQ(rootAsks->holder.uid, kNobody);
  EXPECT_EQ(rootAsks->answer.position, 7);
  nobodyServes.CloseInput();
}

}  // namespace
}  // namespace kavrel
