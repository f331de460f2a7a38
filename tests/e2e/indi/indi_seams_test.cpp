// `kavrel indi` where it meets what it does not own: a standard error nobody
// drains, a standard output nobody reads, 64 idle sockets, one client's
// burst. Each row runs the real program on real pipes and sockets, in front
// of the simulated controller on a pty, and checks what every client heard
// and that the abort's halt (":FQ#") reached the controller.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "indi_peer.h"
#include "recorded_controller.h"

namespace kavrel::e2e {
namespace {

using namespace std::chrono_literals;

// A long move at the simulator's slow speed (about 95 s from 20000).
constexpr int kFarTarget = 39000;
constexpr auto kHeard = 20s;

std::string SettingWrite(int steps) {
  return "<newNumberVector device='Kavrel' name='FOCUS_BACKLASH_STEPS'><oneNumber "
         "name='FOCUS_BACKLASH_VALUE'>" +
         std::to_string(steps) + "</oneNumber></newNumberVector>\n";
}

class IndiSeams : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrel-seam-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_Profile = pattern;
  }
  void TearDown() override {
    if (m_Server) {
      m_Server->ResumeErr();
      m_Server->Signal(SIGTERM);
      EXPECT_EQ(m_Server->Wait(30s), 0) << m_Server->Err();
    }
    std::filesystem::remove_all(m_Profile);
  }

  std::vector<std::string> Command(std::vector<std::string> indiArguments, bool trace = false) {
    std::vector<std::string> command{KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                                     m_Controller.DevicePath()};
    if (trace) command.push_back("--trace");
    command.push_back("indi");
    for (std::string& argument : indiArguments) command.push_back(std::move(argument));
    return command;
  }

  // `kavrel indi --port 0`; returns its port.
  int StartServer(bool trace = false, int pipeBytes = 0) {
    m_Server = std::make_unique<IndiProcess>(Command({"--port", "0"}, trace),
                                             std::vector<std::string>{}, pipeBytes);
    EXPECT_TRUE(m_Server->WaitForErr("INDI server for device \"Kavrel\" on 127.0.0.1:", 30s))
        << m_Server->Err();
    const int port = m_Server->ListeningPort();
    EXPECT_NE(port, 0) << m_Server->Err();
    return port;
  }

  static void Link(IndiStream& client) {
    client.Send(GetProperties());
    ASSERT_TRUE(client.WaitFor(Is("defSwitchVector", "CONNECTION"), kHeard));
    client.Send(Connect(true));
    ASSERT_TRUE(client.WaitFor(Is("setSwitchVector", "CONNECTION", "Ok"), kHeard));
    ASSERT_TRUE(client.WaitFor(Is("defNumberVector", "ABS_FOCUS_POSITION"), kHeard));
  }

  // A move that will run for a minute and more, seen under way.
  static void StartLongMove(IndiStream& client) {
    client.Send(MoveTo(kFarTarget));
    ASSERT_TRUE(client.WaitFor(BusyBetween("ABS_FOCUS_POSITION", 20000, kFarTarget), kHeard));
  }

  // The abort went out to the controller after `mark`.
  bool HaltReached(std::size_t mark) const {
    return m_Controller.WaitFor(":FQ#", mark, 20s).has_value();
  }

  // What a client hears when a move ends by an abort.
  static void HeardAborted(IndiStream& client) {
    const auto ended = client.WaitFor(Ends("ABS_FOCUS_POSITION"), kHeard);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended->Attribute("state"), "Idle");
    EXPECT_TRUE(client.WaitFor(Is("setSwitchVector", "FOCUS_ABORT_MOTION", "Ok"), kHeard));
  }

  RecordedController m_Controller;
  std::filesystem::path m_Profile;
  std::unique_ptr<IndiProcess> m_Server;
};

TEST_F(IndiSeams, AStandardErrorNobodyDrainsNeverHoldsUpAnAbort) {
  // Every frame is traced on standard error.
  const int port = StartServer(true);
  IndiClient mover(port);
  Link(mover);
  StartLongMove(mover);
  m_Server->PauseErr();
  m_Server->FillErr();
  // (a few bytes of the last page may stay free)
  ASSERT_GE(m_Server->ErrWaiting(), m_Server->ErrCapacity() - 64);
  // The next poll's trace lines find no room.
  const std::size_t pollMark = m_Controller.Received();
  ASSERT_TRUE(m_Controller.WaitFor(":GI#", pollMark, 20s));

  IndiClient aborter(port);
  aborter.Send(GetProperties());
  ASSERT_TRUE(aborter.WaitFor(Is("defSwitchVector", "CONNECTION"), kHeard));
  const std::size_t mark = m_Controller.Received();
  aborter.Send(Abort());
  EXPECT_TRUE(HaltReached(mark));
  HeardAborted(aborter);
  HeardAborted(mover);

  // What waited for standard error is written once it is read again.
  m_Server->ResumeErr();
  EXPECT_TRUE(m_Server->WaitForErr("-> :FQ#", 30s)) << m_Server->Err();
}

TEST_F(IndiSeams, InputThatOnlyDrawsComplaintsIsLoggedAFewTimesASecond) {
  const int port = StartServer();
  IndiClient hostile(port);
  std::string flood;
  for (int index = 0; index < 100000; ++index) flood += "<message\x01";  // 900 kB
  hostile.Send(flood);
  hostile.Send(GetProperties());
  ASSERT_TRUE(hostile.WaitFor(Is("defSwitchVector", "CONNECTION"), 60s)) << m_Server->Err();
  hostile.Drop();
  ASSERT_TRUE(m_Server->WaitForErr(" more complaints about malformed input not logged", 30s))
      << m_Server->Err().substr(0, 2000);
  // 100,000 complaints took well over 5 MB of standard error before.
  EXPECT_LT(m_Server->Err().size(), 64u * 1024);
}

TEST_F(IndiSeams, OnStandardIoAStalledReaderOfStandardOutputNeitherStopsTheAbortNorTheExit) {
  m_Server =
      std::make_unique<IndiProcess>(Command({}), std::vector<std::string>{}, /*pipeBytes=*/4096);
  Link(*m_Server);
  StartLongMove(*m_Server);
  m_Server->PauseReading();
  // Each getProperties answers with every definition: far more than a page.
  for (int index = 0; index < 20; ++index) m_Server->Send(GetProperties());
  const std::size_t mark = m_Controller.Received();
  m_Server->Send(Abort());
  EXPECT_TRUE(HaltReached(mark)) << m_Server->Err();
  if (HasFailure()) {
    for (const std::string& frame : m_Controller.FramesSince(mark)) std::cerr << frame << " ";
  }
  // Nothing final was dropped while standard output waited.
  m_Server->ResumeReading();
  HeardAborted(*m_Server);

  // Stopped with standard output stalled and the motor running: it halts and
  // exits all the same.
  StartLongMove(*m_Server);
  m_Server->PauseReading();
  for (int index = 0; index < 20; ++index) m_Server->Send(GetProperties());
  const std::size_t stopMark = m_Controller.Received();
  m_Server->Signal(SIGTERM);
  EXPECT_EQ(m_Server->Wait(10s), 0) << m_Server->Err();
  EXPECT_TRUE(HaltReached(stopMark)) << m_Server->Err();
  if (HasFailure()) {
    for (const std::string& frame : m_Controller.FramesSince(stopMark)) std::cerr << frame << " ";
  }
  m_Server->ResumeReading();
  m_Server.reset();
}

// A socket that connects and says nothing, or only the start of a message.
class RawSocket {
 public:
  explicit RawSocket(int port, const std::string& firstBytes = {}) {
    m_Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect");
    }
    if (!firstBytes.empty()) {
      EXPECT_EQ(::send(m_Socket, firstBytes.data(), firstBytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(firstBytes.size()));
    }
  }
  ~RawSocket() { ::close(m_Socket); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  // Everything until the server closes (or nothing more comes in `wait`).
  std::string ReadUntilClosed(std::chrono::seconds wait) {
    std::string got;
    for (;;) {
      pollfd ready{m_Socket, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(wait.count() * 1000)) != 1) return got;
      char buffer[4096];
      const ssize_t count = ::read(m_Socket, buffer, sizeof buffer);
      if (count <= 0) {
        m_Closed = true;
        return got;
      }
      got.append(buffer, static_cast<std::size_t>(count));
    }
  }
  bool Closed() const { return m_Closed; }

 private:
  int m_Socket = -1;
  bool m_Closed = false;
};

TEST_F(IndiSeams, SixtyFourIdleSocketsMakeRoomForANewcomerAndItsAbort) {
  const int port = StartServer();
  IndiClient mover(port);
  Link(mover);
  StartLongMove(mover);
  std::vector<std::unique_ptr<RawSocket>> idle;
  for (int index = 0; index < 64; ++index) idle.push_back(std::make_unique<RawSocket>(port));
  // The first idle socket made room for the 64th (the mover had spoken).
  const std::string told = idle.front()->ReadUntilClosed(20s);
  EXPECT_TRUE(idle.front()->Closed());
  EXPECT_NE(told.find("<message device=\"Kavrel\""), std::string::npos) << told;
  EXPECT_NE(told.find("Closed to make room for a new client"), std::string::npos) << told;

  IndiClient aborter(port);
  aborter.Send(GetProperties());
  ASSERT_TRUE(aborter.WaitFor(Is("defSwitchVector", "CONNECTION"), kHeard)) << m_Server->Err();
  const std::size_t mark = m_Controller.Received();
  aborter.Send(Abort());
  EXPECT_TRUE(HaltReached(mark));
  HeardAborted(aborter);
  HeardAborted(mover);
}

TEST_F(IndiSeams, WhenEveryClientIsMidMessageTheNewcomerHearsWhyBeforeTheClose) {
  const int port = StartServer();
  std::vector<std::unique_ptr<IndiClient>> busy;
  for (int index = 0; index < 64; ++index) {
    busy.push_back(std::make_unique<IndiClient>(port));
    // One packet: the whole getProperties, then the start of a message.
    busy.back()->Send(GetProperties() + "<newSwitchVector device='Kavrel' name='CONN");
    ASSERT_TRUE(busy.back()->WaitFor(Is("defSwitchVector", "CONNECTION"), kHeard));
  }
  RawSocket newcomer(port);
  const std::string told = newcomer.ReadUntilClosed(20s);
  EXPECT_TRUE(newcomer.Closed());
  EXPECT_NE(told.find("every one of them is in the middle of a message"), std::string::npos)
      << told;
}

TEST_F(IndiSeams, OneClientsBurstDropsNoClientThatReads) {
  const int port = StartServer();
  IndiClient reader(port);
  reader.Send(GetProperties());
  ASSERT_TRUE(reader.WaitFor(Is("defSwitchVector", "CONNECTION"), kHeard));
  std::vector<std::unique_ptr<IndiClient>> stalled;
  for (int index = 0; index < 4; ++index) {
    stalled.push_back(std::make_unique<IndiClient>(port));
    stalled.back()->Send(GetProperties());
    ASSERT_TRUE(stalled.back()->WaitFor(Is("defSwitchVector", "CONNECTION"), kHeard));
    stalled.back()->PauseReading();
  }

  constexpr int kWrites = 40000;
  IndiClient burst(port);
  std::string writes;
  for (int index = 0; index < kWrites; ++index) writes += SettingWrite(index % 2 + 1);
  std::thread sender([&] { burst.Send(writes); });
  // Answered while the burst is handled.
  IndiClient newcomer(port);
  newcomer.Send(GetProperties());
  EXPECT_TRUE(newcomer.WaitFor(Is("defSwitchVector", "CONNECTION"), kHeard)) << m_Server->Err();
  sender.join();
  // Every write was answered to the client that reads, the last one too.
  int stored = 0;
  while (stored < kWrites &&
         reader.WaitFor(Is("setNumberVector", "FOCUS_BACKLASH_STEPS", "Ok"), 120s)) {
    ++stored;
  }
  EXPECT_EQ(stored, kWrites) << m_Server->Err().substr(0, 4000);
  EXPECT_EQ(m_Server->Err().find("client 1 "), std::string::npos) << m_Server->Err();
}

}  // namespace
}  // namespace kavrel::e2e
