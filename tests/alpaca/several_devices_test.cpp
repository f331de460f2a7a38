// Two focusers behind one router, each hosted on an apartment thread of its
// own with a held serial, as `kavrel serve` hosts them: a call that waits on
// one focuser's silent controller holds up nothing of the other's, and each
// device answers only for itself. A silenced receive stays blocked until the
// test lets it go, so what these tests see does not depend on timing.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "alpaca/router.h"
#include "driver/hosted_focuser.h"
#include "platform/testing/held_serial.h"
#include "support/focuser_fixture.h"
#include "support/threaded_services.h"

namespace kavrel::alpaca {
namespace {

using nlohmann::json;
using testing::HeldSerial;
using testing::ThreadedServices;

class SeveralDevicesTest : public ::testing::Test {
 protected:
  static constexpr std::array<const char*, 2> kNames{"Kavrel", "guide"};

  SeveralDevicesTest() {
    std::vector<RoutedDevice> devices;
    for (size_t index = 0; index < 2; ++index) {
      m_Controllers[index].position = index == 0 ? 1000 : 7000;
      m_Services[index] = std::make_unique<ThreadedServices>(
          [this, index](const std::string& frame) { return m_Controllers[index].Answer(frame); });
      m_Serials[index] = &m_Services[index]->Held();
      FocuserOptions options;
      options.instance = kNames[index];
      m_Focusers[index] = std::make_unique<HostedFocuser>(*m_Services[index], options);
      devices.push_back({kNames[index], *m_Services[index], m_Focusers[index]->Object(),
                         m_Focusers[index]->Queue(), nullptr});
    }
    m_Router = std::make_unique<Router>(devices, AlpacaOptions{});
  }
  ~SeveralDevicesTest() override {
    m_Router.reset();
    for (HeldSerial* serial : m_Serials) serial->ExpireReceives();
    for (auto& focuser : m_Focusers) focuser.reset();
  }

  // The request routed from a caller thread of its own, answered there.
  std::future<HttpReply> Start(const std::string& method, const std::string& path,
                               std::vector<Parameter> parameters = {},
                               const std::string& origin = "") {
    return std::async(std::launch::async, [this, method, path, parameters, origin] {
      HttpRequest request{method, path, parameters, "127.0.0.1:11111", origin, ""};
      request.arrived = ApartmentCalls::SteadyClock().Now();
      WaitingCaller caller(ApartmentCalls::SteadyClock());
      std::optional<HttpReply> answered;
      m_Router->Route(request, caller,
                      [&answered](HttpReply reply) { answered = std::move(reply); });
      caller.RunUntil([&answered] { return answered.has_value(); });
      return *answered;
    });
  }
  json Call(const std::string& method, const std::string& path,
            std::vector<Parameter> parameters = {}) {
    const HttpReply reply = Start(method, path, std::move(parameters)).get();
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
    return json::parse(reply.body);
  }
  static bool Sent(const HeldSerial& serial, const std::string& frame) {
    const std::vector<std::string> frames = serial.Frames();
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
  }

  std::array<testing::ScriptedController, 2> m_Controllers;
  std::array<std::unique_ptr<ThreadedServices>, 2> m_Services;
  std::array<HeldSerial*, 2> m_Serials{};
  std::array<std::unique_ptr<HostedFocuser>, 2> m_Focusers;
  std::unique_ptr<Router> m_Router;
};

TEST_F(SeveralDevicesTest, AHaltOnOneIsAnsweredWhileTheOtherWaitsOnItsSilentController) {
  ASSERT_EQ(Call("PUT", "/api/v1/focuser/0/connected", {{"Connected", "True"}})["ErrorNumber"], 0);
  m_Serials[1]->Silence(true);
  std::future<HttpReply> guide =
      Start("PUT", "/api/v1/focuser/1/connected", {{"Connected", "True"}});
  m_Serials[1]->AwaitBlockedReceives(1);  // the guide's thread waits on its controller now

  // Were the halt behind the held receive, it would end in a timeout (0x501).
  m_Controllers[0].pollsPerMotion = 1000;
  ASSERT_EQ(Call("PUT", "/api/v1/focuser/0/move", {{"Position", "2000"}})["ErrorNumber"], 0);
  const json halted = Call("PUT", "/api/v1/focuser/0/halt");
  EXPECT_EQ(halted["ErrorNumber"], 0) << halted;
  EXPECT_TRUE(Sent(*m_Serials[0], ":FQ#"));
  EXPECT_FALSE(Sent(*m_Serials[1], ":FQ#"));
  // Members that need no controller answer for the silent one meanwhile.
  EXPECT_EQ(Call("GET", "/api/v1/focuser/1/maxstep")["ErrorNumber"], 0x407);  // not connected

  m_Serials[1]->ExpireReceives();
  const json guideAnswer = json::parse(guide.get().body);
  EXPECT_NE(guideAnswer["ErrorNumber"], 0) << guideAnswer;
  EXPECT_EQ(Call("GET", "/api/v1/focuser/0/connected")["Value"], true);
}

TEST_F(SeveralDevicesTest, EachDeviceNumberIsItsOwnFocuserAndTheManagementApiListsThemAll) {
  const json devices = Call("GET", "/management/v1/configureddevices")["Value"];
  ASSERT_EQ(devices.size(), 2u);
  for (size_t number = 0; number < 2; ++number) {
    EXPECT_EQ(devices[number]["DeviceNumber"], number);
    EXPECT_EQ(devices[number]["DeviceName"], kNames[number]);
    EXPECT_EQ(devices[number]["DeviceType"], "Focuser");
  }
  EXPECT_NE(devices[0]["UniqueID"], devices[1]["UniqueID"]);
  // The same again: the IDs are kept, not made anew per request.
  EXPECT_EQ(Call("GET", "/management/v1/configureddevices")["Value"], devices);

  ASSERT_EQ(Call("PUT", "/api/v1/focuser/1/connected",
                 {{"Connected", "True"}, {"ClientID", "5"}})["ErrorNumber"],
            0);
  EXPECT_EQ(Call("GET", "/api/v1/focuser/1/position", {{"ClientID", "5"}})["Value"], 7000);
  EXPECT_EQ(Call("GET", "/api/v1/focuser/0/position")["ErrorNumber"], 0x407);
  EXPECT_TRUE(m_Serials[0]->Frames().empty()) << "device 0 was never linked";
  EXPECT_EQ(Call("GET", "/management/v1/clients", {{"DeviceNumber", "1"}})["Value"]["ClientIDs"],
            json::array({5}));
  EXPECT_EQ(Call("GET", "/management/v1/clients")["Value"]["ClientCount"], 0);
  EXPECT_EQ(Start("GET", "/management/v1/clients", {{"DeviceNumber", "2"}}).get().status, 400);
  EXPECT_EQ(Start("GET", "/api/v1/focuser/2/name").get().status, 404);
}

// Each device's setup page leads to that device's control page, on the form
// and on the pages that answer it.
TEST_F(SeveralDevicesTest, ASetupPageLinksToTheControlPageOfItsOwnDevice) {
  for (const auto& [number, control] :
       {std::pair<int, std::string>{0, "href=\"/\" id=\"controlLink\""},
        {1, "href=\"/?device=1\" id=\"controlLink\""}}) {
    SCOPED_TRACE(number);
    const HttpReply form =
        Start("GET", "/setup/v1/focuser/" + std::to_string(number) + "/setup").get();
    ASSERT_EQ(form.status, 200) << form.body;
    EXPECT_NE(form.body.find(control), std::string::npos) << form.body;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(form.body, match,
                                  std::regex("name=\"formToken\" value=\"([0-9a-f]+)\"")));
    const std::string token = match[1].str();
    const HttpReply cancelled =
        Start("POST", "/setup/v1/focuser/" + std::to_string(number) + "/setup",
              {{"formToken", token}, {"action", "cancel"}}, "http://127.0.0.1:11111")
            .get();
    EXPECT_NE(cancelled.body.find("Cancelled"), std::string::npos) << cancelled.body;
    EXPECT_NE(cancelled.body.find(control), std::string::npos) << cancelled.body;
  }
}

}  // namespace
}  // namespace kavrel::alpaca
