// A silent and a vanishing controller behind a driver on a real apartment
// thread, with callers on their own threads. Their waits are bounded by a
// manual clock, so a deadline passes when the test advances it: no test
// waits real seconds, and none asserts a duration of real time.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "alpaca/api/device_api.h"
#include "alpaca/router.h"
#include "driver/hosted_focuser.h"
#include "platform/testing/held_serial.h"
#include "platform/testing/manual_wait_clock.h"
#include "support/focuser_fixture.h"
#include "support/threaded_services.h"

namespace kavrel::alpaca {
namespace {

using nlohmann::json;
using testing::HeldSerial;
using testing::ThreadedServices;

constexpr ClientKey kClient = 11;

// What a caller on its own thread got, and when by the manual clock.
struct Answer {
  json body;
  std::chrono::microseconds at{0};
};

class SilentControllerTest : public ::testing::Test {
 protected:
  SilentControllerTest() {
    m_Services = std::make_unique<ThreadedServices>(
        [this](const std::string& frame) { return m_Controller.Answer(frame); });
    m_Serial = &m_Services->Held();
    m_Focuser = std::make_unique<HostedFocuser>(*m_Services);
  }
  ~SilentControllerTest() override {
    m_Api.reset();
    m_Serial->ExpireReceives();
    m_Focuser.reset();
  }

  DeviceApi& Api() {
    if (!m_Api)
      m_Api = std::make_unique<DeviceApi>(m_Focuser->Queue(), m_Focuser->Object(), m_Clock);
    return *m_Api;
  }
  json Call(HttpMethod method, const std::string& member, std::vector<Parameter> parameters = {}) {
    parameters.push_back({"ClientID", std::to_string(kClient)});
    const AlpacaParameters alpacaParameters(method, parameters);
    // A caller that waits on its own thread, its deadline by the manual clock.
    WaitingCaller caller(m_Clock);
    std::optional<HttpReply> answered;
    Api().Handle(method, member, alpacaParameters, 1, m_Clock.Now(), caller,
                 [&answered](HttpReply reply) { answered = std::move(reply); });
    caller.RunUntil([&answered] { return answered.has_value(); });
    const HttpReply reply = *answered;
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body);
  }
  void Connect() {
    ASSERT_EQ(Call(HttpMethod::Put, "connected", {{"Connected", "True"}})["ErrorNumber"], 0);
  }
  // `count` callers of GET position, each on its own thread.
  std::vector<std::future<Answer>> PositionCallers(int count) {
    std::vector<std::future<Answer>> callers;
    for (int index = 0; index < count; ++index) {
      callers.push_back(std::async(std::launch::async, [this] {
        json body = Call(HttpMethod::Get, "position");
        return Answer{std::move(body), m_Clock.Now()};
      }));
    }
    return callers;
  }
  size_t PositionFrames() const {
    size_t count = 0;
    for (const std::string& frame : m_Serial->Frames()) count += frame == ":GP#";
    return count;
  }
  void DrainApartment() {
    m_Focuser->Calls().WaitUnbounded([] {});
  }

  testing::ScriptedController m_Controller;
  HeldSerial* m_Serial = nullptr;
  std::unique_ptr<ThreadedServices> m_Services;
  std::unique_ptr<HostedFocuser> m_Focuser;
  testing::ManualWaitClock m_Clock;
  std::unique_ptr<DeviceApi> m_Api;
};

TEST_F(SilentControllerTest, QueuedCallersHearNoAnswerAfterTheirOwnDeadlineNotTheQueues) {
  Connect();
  const size_t positionsBefore = PositionFrames();
  m_Serial->Silence(true);
  std::vector<std::future<Answer>> callers = PositionCallers(5);
  m_Serial->AwaitBlockedReceives(1);  // one transaction holds the apartment
  m_Clock.AwaitWaiters(5);

  // Members that need no controller answer while it holds the apartment,
  // and so do those that only read the state the driver holds.
  const struct {
    const char* member;
    json value;
  } local[] = {{"name", "Kavrel"},           {"description", kDeviceDescription},
               {"driverinfo", DriverInfo()}, {"driverversion", DriverVersion()},
               {"interfaceversion", 4},      {"supportedactions", json::array()},
               {"connected", true},          {"connecting", false},
               {"ismoving", false},          {"absolute", true},
               {"maxstep", 40000},           {"maxincrement", 10000},
               {"tempcomp", false},          {"tempcompavailable", false}};
  for (const auto& c : local) {
    const json body = Call(HttpMethod::Get, c.member);
    EXPECT_EQ(body["ErrorNumber"], 0) << c.member;
    EXPECT_EQ(body["Value"], c.value) << c.member;
  }

  m_Clock.Advance(kCallLimit);
  int running = 0;
  int queued = 0;
  for (std::future<Answer>& caller : callers) {
    const Answer answer = caller.get();
    EXPECT_EQ(answer.body["ErrorNumber"], 0x501);
    EXPECT_EQ(answer.at, kCallLimit);  // each waited its own limit, none the queue's
    const std::string message = answer.body["ErrorMessage"];
    running += message == "The focuser controller did not answer within 11 seconds.";
    queued += message ==
              "The focuser controller did not answer within 11 seconds; it was busy with earlier "
              "commands, so this call was not carried out.";
  }
  EXPECT_EQ(running, 1);
  EXPECT_EQ(queued, 4);

  // The silent transaction times out; the four abandoned calls never reach the wire.
  m_Serial->ExpireReceives();
  DrainApartment();
  EXPECT_EQ(PositionFrames(), positionsBefore + 1);
  m_Serial->Silence(false);
  const json answered = Call(HttpMethod::Get, "position");
  EXPECT_EQ(answered["ErrorNumber"], 0);
  EXPECT_EQ(answered["Value"], 1000);
}

TEST_F(SilentControllerTest, StoppingAnswersEveryWaitingCallerAtOnce) {
  Connect();
  m_Serial->Silence(true);
  std::vector<std::future<Answer>> callers = PositionCallers(3);
  m_Serial->AwaitBlockedReceives(1);
  m_Clock.AwaitWaiters(3);
  Api().Stop();
  for (std::future<Answer>& caller : callers) {
    const Answer answer = caller.get();
    EXPECT_EQ(answer.body["ErrorNumber"], 0x5FF);
    EXPECT_EQ(answer.body["ErrorMessage"], "The server is stopping; the call was not carried out.");
    EXPECT_EQ(answer.at.count(), 0);  // no deadline had to pass
  }
  // Later calls that need the driver's thread fail at once; the others
  // still answer, those that read its state from what it last published.
  EXPECT_EQ(Call(HttpMethod::Get, "position")["ErrorNumber"], 0x5FF);
  EXPECT_EQ(Call(HttpMethod::Get, "name")["Value"], "Kavrel");
  EXPECT_EQ(Call(HttpMethod::Get, "ismoving")["Value"], false);
  // Only this API's callers: another front end on the same focuser (here
  // the host's own group) still reaches it once the controller answers.
  m_Serial->AnswerLate();
  EXPECT_TRUE(m_Focuser->Wait([](Focuser& focuser) { return focuser.Link(); }));
}

// A halt from another front end (kavrel halt from another shell, an INDI
// abort) on the same focuser goes before the calls the Alpaca clients have
// queued behind a controller that is slow to answer.
TEST_F(SilentControllerTest, AnotherFrontEndsHaltGoesBeforeTheCallsQueuedHere) {
  Connect();
  const size_t positionsBefore = PositionFrames();
  m_Serial->Silence(true);
  std::vector<std::future<Answer>> callers = PositionCallers(3);
  m_Serial->AwaitBlockedReceives(1);  // one holds the apartment, two are queued
  m_Clock.AwaitWaiters(3);

  ApartmentCalls otherFrontEnd(m_Focuser->Queue(), m_Clock);
  WaitingCaller caller(m_Clock);
  std::optional<CallOutcome<size_t>> halted;
  otherFrontEnd.Call(
      m_Clock.Now(), caller,
      [this] {
        const size_t positionsAsked = PositionFrames();
        m_Focuser->Object().Halt();
        return positionsAsked;
      },
      [&halted](CallOutcome<size_t> outcome) { halted = std::move(outcome); },
      ApartmentCalls::Urgency::Urgent);
  m_Serial->AnswerLate();
  caller.RunUntil([&halted] { return halted.has_value(); });
  EXPECT_EQ(halted->Take(), positionsBefore + 1);  // only the one under way went first
  for (std::future<Answer>& queued : callers) {
    EXPECT_EQ(queued.get().body["ErrorNumber"], 0);
  }
  EXPECT_EQ(PositionFrames(), positionsBefore + 3);
}

TEST_F(SilentControllerTest, AControllerThatVanishesUnderWaitingCallersUnlinksAndAnswersThemAll) {
  Connect();
  m_Serial->Silence(true);
  std::vector<std::future<Answer>> callers = PositionCallers(3);
  m_Serial->AwaitBlockedReceives(1);
  m_Clock.AwaitWaiters(3);
  m_Serial->Vanish();
  int disconnected = 0;
  int notConnected = 0;
  for (std::future<Answer>& caller : callers) {
    const Answer answer = caller.get();
    EXPECT_EQ(answer.at.count(), 0);
    disconnected +=
        answer.body["ErrorNumber"] == 0x500 &&
        answer.body["ErrorMessage"] == "Serial port /dev/held was disconnected (hang-up).";
    notConnected += answer.body["ErrorNumber"] == 0x407;
  }
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(notConnected, 2);
  EXPECT_EQ(Call(HttpMethod::Get, "connected")["Value"], false);

  m_Serial->Vanish(false);
  m_Serial->Silence(false);
  Connect();
  EXPECT_EQ(m_Serial->Opens(), 2);
  EXPECT_EQ(Call(HttpMethod::Get, "position")["Value"], 1000);
}

TEST_F(SilentControllerTest, ThePagesAndTheManagementApiAnswerWhileTheControllerHoldsTheApartment) {
  Router router(*m_Services, m_Focuser->Queue(), m_Focuser->Object(), nullptr, AlpacaOptions{});
  auto route = [&router](const std::string& method, const std::string& path,
                         std::vector<Parameter> parameters = {}) {
    HttpRequest request{method, path, std::move(parameters), "127.0.0.1:11111", "", ""};
    request.arrived = ApartmentCalls::SteadyClock().Now();
    WaitingCaller caller(ApartmentCalls::SteadyClock());
    std::optional<HttpReply> answered;
    router.Route(request, caller, [&answered](HttpReply reply) { answered = std::move(reply); });
    caller.RunUntil([&answered] { return answered.has_value(); });
    return *answered;
  };
  ASSERT_EQ(route("PUT", "/api/v1/focuser/0/connected", {{"Connected", "True"}}).status, 200);
  m_Serial->Silence(true);
  auto blocked = std::async(std::launch::async,
                            [&route] { return route("GET", "/api/v1/focuser/0/position"); });
  m_Serial->AwaitBlockedReceives(1);
  for (const char* path :
       {"/management/apiversions", "/management/v1/description", "/management/v1/configureddevices",
        "/", "/control.js", "/control/v1/trace", "/setup-layout.css", "/api/v1/focuser/0/name"}) {
    EXPECT_EQ(route("GET", path).status, 200) << path;
  }
  // The setup page answers too: refused, since a client is connected.
  EXPECT_EQ(route("GET", "/setup").status, 409);
  m_Serial->ExpireReceives();
  EXPECT_EQ(json::parse(blocked.get().body)["ErrorNumber"], 0x501);
  router.Stop();
}

}  // namespace
}  // namespace kavrel::alpaca
