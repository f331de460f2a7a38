// The halt channel over real UNIX sockets: the holder's server in a scratch
// directory, asked by RequestHalt and by raw clients.
#include "platform/posix/halt_channel/halt_channel_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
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

// A server on a loop with a thread of its own whose handler answers at once.
struct ServerRig {
  ServerRig()
      : server(
            loop,
            [this](const PeerCredentials& peer, const HaltChannelLoop::Reply& reply) {
              ++calls;
              askedBy = peer.pid;
              reply(answer);
            },
            directory.Path() / "kavrel") {
    loop.Start();
  }
  testing::TemporaryDirectory directory;
  std::atomic<int> calls{0};
  std::atomic<pid_t> askedBy{0};
  Answer answer{Answer::Kind::kHalted, 20402, ""};
  HaltChannelLoop loop;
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

// kavrel serve's loop: one for every focuser's socket. A halt whose driver
// has not answered yet (its controller silent) and a client that connects
// and sends nothing hold up neither the other device's halt nor the loop.
TEST(HaltChannelServer, OneLoopServesTwoDevicesAndAHaltInHandHoldsUpNeither) {
  testing::TemporaryDirectory directory;
  HaltChannelLoop loop;
  loop.Start();
  std::promise<HaltChannelLoop::Reply> heldReply;
  std::atomic<int> mainCalls{0};
  std::atomic<int> guideCalls{0};
  HaltChannelServer main(
      loop,
      [&](const PeerCredentials&, HaltChannelLoop::Reply reply) {
        ++mainCalls;
        heldReply.set_value(std::move(reply));  // answered later, from another thread
      },
      directory.Path() / "kavrel");
  HaltChannelServer guide(
      loop,
      [&](const PeerCredentials&, const HaltChannelLoop::Reply& reply) {
        ++guideCalls;
        reply({Answer::Kind::kHalted, 91, ""});
      },
      directory.Path() / "kavrel");
  const std::filesystem::path mainSocket = main.Serve("/dev/pts/90");
  const std::filesystem::path guideSocket = guide.Serve("/dev/pts/91");

  auto mainAsked = std::async(std::launch::async, [&] { return RequestHalt(mainSocket, 30s); });
  std::future<HaltChannelLoop::Reply> inHand = heldReply.get_future();
  inHand.wait();
  // A client of the main socket that says nothing.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, mainSocket.c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  for (int round = 0; round < 3; ++round) {
    const std::optional<HaltChannelReply> reply = RequestHalt(guideSocket, 5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->answer.kind, Answer::Kind::kHalted);
    EXPECT_EQ(reply->answer.position, 91);
  }
  EXPECT_EQ(guideCalls, 3);
  EXPECT_EQ(mainCalls, 1);
  EXPECT_EQ(mainAsked.wait_for(0s), std::future_status::timeout) << "answered without its driver";

  // Unserved meanwhile (the port closed): the request in hand still hears
  // its answer, when it comes; the silent client's is dropped unhandled.
  main.Unserve();
  EXPECT_FALSE(std::filesystem::exists(mainSocket));
  inHand.get()({Answer::Kind::kFailed, std::nullopt, "The controller did not answer."});
  const std::optional<HaltChannelReply> mainReply = mainAsked.get();
  ASSERT_TRUE(mainReply);
  EXPECT_EQ(mainReply->answer.kind, Answer::Kind::kFailed);
  EXPECT_EQ(mainReply->answer.text, "The controller did not answer.");
  char byte = 0;
  EXPECT_LE(::read(silent, &byte, 1), 0);  // ended, or reset if still in the backlog
  ::close(silent);
  EXPECT_EQ(mainCalls, 1);
  EXPECT_TRUE(RequestHalt(guideSocket, 5s));
}

// A loop nobody runs yet keeps a request in its socket's backlog; a thread
// that runs it until a descriptor is readable answers it, and the loop
// goes on on a thread of its own once that thread is done with it.
TEST(HaltChannelServer, ALoopRunByAWaitingThreadAnswersWhatCameBefore) {
  testing::TemporaryDirectory directory;
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(stop, 0);
  std::atomic<int> calls{0};
  HaltChannelLoop loop;
  HaltChannelServer server(
      loop,
      [&](const PeerCredentials&, const HaltChannelLoop::Reply& reply) {
        // Before the answer, which lets the test go on (and close `stop`).
        const uint64_t one = 1;
        EXPECT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        reply({Answer::Kind::kHalted, 100 + ++calls, ""});
      },
      directory.Path() / "kavrel");
  const std::filesystem::path socket = server.Serve("/dev/pts/92");
  auto early = std::async(std::launch::async, [&] { return RequestHalt(socket, 30s); });
  loop.RunUntil(stop);  // returns once the handler has written `stop`
  const std::optional<HaltChannelReply> answered = early.get();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->answer.position, 101);

  loop.Start();
  const std::optional<HaltChannelReply> later = RequestHalt(socket, 5s);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->answer.position, 102);
  ::close(stop);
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
