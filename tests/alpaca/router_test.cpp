// The device and management API through the router, on the virtual clock:
// the test thread is the apartment, so every Invoke runs at once.
#include "alpaca/router.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "route_here.h"
#include "support/focuser_fixture.h"

namespace kavrel::alpaca {
namespace {

using testing::DriverHarness;

class RouterTest : public ::testing::Test, public DriverHarness {
 protected:
  Router& Server() {
    if (!m_Router) m_Router = std::make_unique<Router>(services, queue, Driver(), nullptr, options);
    return *m_Router;
  }
  HttpReply Request(const std::string& method, const std::string& path,
                    std::vector<Parameter> parameters = {},
                    const std::string& host = "127.0.0.1:11111") {
    return RouteHere(Server(), services.apartment,
                     {method, path, std::move(parameters), host, "", ""});
  }
  nlohmann::json Api(const std::string& method, const std::string& member,
                     std::vector<Parameter> parameters = {}) {
    HttpReply reply = Request(method, "/api/v1/focuser/0/" + member, std::move(parameters));
    EXPECT_EQ(reply.status, 200) << member << ": " << reply.body;
    EXPECT_EQ(reply.contentType, "application/json");
    return nlohmann::json::parse(reply.body);
  }
  void Connect() {
    controller.position = 1000;
    ASSERT_EQ(Api("PUT", "connected", {{"Connected", "True"}})["ErrorNumber"], 0);
    Serial().ClearLog();
  }

  // Connected=True from `client`.
  void ConnectClient(const std::string& client) {
    ASSERT_EQ(Api("PUT", "connected", {{"Connected", "True"}, {"ClientID", client}})["ErrorNumber"],
              0);
  }
  nlohmann::json Clients() {
    const HttpReply reply = Request("GET", "/management/v1/clients");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return nlohmann::json::parse(reply.body)["Value"];
  }

  AlpacaOptions options;
  std::vector<std::string> notices;

 private:
  std::unique_ptr<Router> m_Router;
};

TEST_F(RouterTest, DeviceMembersAnswerNotConnectedWhileUnlinkedAndSendNothing) {
  struct Case {
    const char* method;
    const char* member;
    std::vector<Parameter> parameters;
  } cases[] = {
      {"GET", "absolute", {}},
      {"GET", "ismoving", {}},
      {"GET", "maxincrement", {}},
      {"GET", "maxstep", {}},
      {"GET", "position", {}},
      {"GET", "stepsize", {}},
      {"GET", "tempcomp", {}},
      {"GET", "tempcompavailable", {}},
      {"GET", "temperature", {}},
      {"PUT", "halt", {}},
      {"PUT", "move", {{"Position", "10"}}},
      {"PUT", "tempcomp", {{"TempComp", "False"}}},
  };
  for (const Case& c : cases) {
    const nlohmann::json body = Api(c.method, c.member, c.parameters);
    EXPECT_EQ(body["ErrorNumber"], 0x407) << c.member;
    EXPECT_EQ(body["ErrorMessage"], "The focuser is not connected to the specified COM port.");
  }
  EXPECT_TRUE(Serial().Frames().empty());
}

// Clients compare the number, which stays the link error's; the message says
// which stored setting the link could not take.
TEST_F(RouterTest, AConnectRefusedForAStoredSettingSaysWhichInTheMessage) {
  const struct {
    const char* key;
    const char* text;
    const char* message;
  } cases[] = {
      {"Max Increment", "123456789012",
       "Setting \"Max Increment\" holds \"123456789012\", which is not a whole number from "
       "1 to 65535. Nothing was sent to the controller; correct the setting and "
       "connect again."},
      {"Braking Delay", "300",
       "Setting \"Braking Delay\" holds 300, which the controller cannot take: a whole number "
       "from 0 to 255. Nothing was sent to the controller; correct the setting and connect "
       "again."},
  };
  for (const auto& c : cases) {
    DriverHarness harness;
    harness.Store(c.key, c.text);
    Router router(harness.services, harness.queue, harness.Driver(), nullptr, AlpacaOptions{});
    const HttpReply reply = RouteHere(
        router, harness.services.apartment,
        {"PUT", "/api/v1/focuser/0/connected", {{"Connected", "True"}}, "127.0.0.1:11111", "", ""});
    const nlohmann::json body = nlohmann::json::parse(reply.body);
    EXPECT_EQ(body["ErrorNumber"], 0x407) << c.key;
    EXPECT_EQ(body["ErrorMessage"], c.message);
    EXPECT_TRUE(harness.Serial().Frames().empty()) << c.key;
  }
}

TEST_F(RouterTest, InformationMembersNeedNoLink) {
  EXPECT_EQ(Api("GET", "connected")["Value"], false);
  EXPECT_EQ(Api("GET", "interfaceversion")["Value"], 4);
  EXPECT_EQ(Api("GET", "name")["Value"], "Kavrel");
  EXPECT_EQ(Api("GET", "description")["Value"],
            "Kavrel ASCOM Focuser driver for serial focus controllers");
  EXPECT_EQ(Api("GET", "driverversion")["Value"], "1.0");
  EXPECT_EQ(Api("GET", "supportedactions")["Value"], nlohmann::json::array());
  EXPECT_EQ(Api("GET", "driverinfo")["Value"],
            "Kavrel ASCOM Focuser driver for serial focus controllers, version 1.0.0, served over "
            "ASCOM Alpaca");
}

TEST_F(RouterTest, RepliesCarryExactlyTheAlpacaFieldsInTheirCasing) {
  Connect();
  const nlohmann::ordered_json property = nlohmann::ordered_json::parse(
      Request("GET", "/api/v1/focuser/0/position", {{"ClientTransactionID", "77"}}).body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : property.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Value", "ClientTransactionID", "ServerTransactionID",
                                            "ErrorNumber", "ErrorMessage"}));
  EXPECT_EQ(property["Value"], 1000);
  EXPECT_EQ(property["ClientTransactionID"], 77);
  EXPECT_EQ(property["ErrorMessage"], "");
  // A method without a result has no Value.
  const nlohmann::json method = Api("PUT", "halt", {{"ClientTransactionID", "78"}});
  EXPECT_FALSE(method.contains("Value"));
  EXPECT_EQ(method["ClientTransactionID"], 78);
}

TEST_F(RouterTest, ServerTransactionIdsCountUpFromOne) {
  EXPECT_EQ(Api("GET", "connected")["ServerTransactionID"], 1);
  EXPECT_EQ(Api("GET", "name")["ServerTransactionID"], 2);
  Request("GET", "/management/apiversions");
  EXPECT_EQ(Api("GET", "absolute")["ServerTransactionID"], 4);
}

TEST_F(RouterTest, DriverErrorsArriveTranslatedWithTheirOwnText) {
  Connect();
  struct Case {
    const char* method;
    const char* member;
    std::vector<Parameter> parameters;
    int number;
    const char* message;
  } cases[] = {
      {"GET", "stepsize", {}, 0x400, "Property StepSize  is not implemented in this driver."},
      {"GET", "temperature", {}, 0x400, "Property Temperature is not implemented in this driver."},
      {"PUT",
       "tempcomp",
       {{"TempComp", "true"}},
       0x400,
       "Property TempComp is not implemented in this driver."},
      {"PUT",
       "move",
       {{"Position", "-1"}},
       0x401,
       "The focuser move position is invalid (<0 or >MaxStep)."},
      {"PUT",
       "move",
       {{"Position", "40001"}},
       0x401,
       "The focuser move position is invalid (<0 or >MaxStep)."},
      {"PUT",
       "action",
       {{"Action", "x"}, {"Parameters", ""}},
       0x40C,
       "Action x is not implemented by this driver."},
  };
  for (const Case& c : cases) {
    const nlohmann::json body = Api(c.method, c.member, c.parameters);
    EXPECT_EQ(body["ErrorNumber"], c.number) << c.member;
    EXPECT_EQ(body["ErrorMessage"], c.message) << c.member;
  }
  EXPECT_EQ(Api("PUT", "commandblind", {{"Command", "GP"}, {"Raw", "True"}})["ErrorNumber"], 0x400);
  EXPECT_EQ(Api("GET", "tempcomp")["Value"], false);
  EXPECT_EQ(Api("GET", "maxstep")["Value"], 40000);
  // No raw command reached the controller.
  for (const std::string& frame : Serial().Frames()) EXPECT_NE(frame, ":GP#");
}

TEST_F(RouterTest, MoveReachesTheDriver) {
  Connect();
  EXPECT_EQ(Api("PUT", "move", {{"Position", "2000"}})["ErrorNumber"], 0);
  EXPECT_EQ(Api("GET", "ismoving")["Value"], true);
  EXPECT_TRUE(RunUntilIdle());
  EXPECT_EQ(Api("GET", "ismoving")["Value"], false);
  EXPECT_EQ(Api("GET", "position")["Value"], 2000);
}

TEST_F(RouterTest, BadRequestsAreRefusedWithPlainText) {
  struct Case {
    const char* method;
    const char* path;
    std::vector<Parameter> parameters;
    int status;
  } cases[] = {
      {"PUT", "/api/v1/focuser/0/move", {}, 400},
      {"PUT", "/api/v1/focuser/0/move", {{"position", "10"}}, 400},  // mis-cased form name
      {"PUT", "/api/v1/focuser/0/move", {{"Position", "ten"}}, 400},
      {"PUT", "/api/v1/focuser/0/connected", {{"Connected", "yes"}}, 400},
      {"PUT", "/api/v1/focuser/0/tempcomp", {}, 400},
      {"GET", "/api/v1/focuser/0/nosuchmember", {}, 404},
      {"GET", "/api/v1/focuser/1/position", {}, 404},
      {"GET", "/api/v1/camera/0/position", {}, 404},
      {"GET", "/api/v1/focuser/0/position/extra", {}, 404},
      {"GET", "/api/v1/focuser/0", {}, 404},
      {"GET", "/api/v1/focuser/0/move", {}, 405},
      {"PUT", "/api/v1/focuser/0/position", {}, 405},
      {"DELETE", "/api/v1/focuser/0/position", {}, 405},
      {"GET", "/management/v2/description", {}, 404},
      {"GET", "/nosuchpage", {}, 404},
      {"GET", "/../etc/passwd", {}, 404},
      {"GET", "/web/control.js", {}, 404},
  };
  for (const Case& c : cases) {
    const HttpReply reply = Request(c.method, c.path, c.parameters);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8") << c.path;
    EXPECT_FALSE(reply.body.empty());
  }
  EXPECT_EQ(Request("PUT", "/api/v1/focuser/0/move", {}).body,
            "Missing parameter Position (form names are case-sensitive)");
}

TEST_F(RouterTest, GetParameterNamesIgnoreCaseAndTransactionIdsEcho) {
  const nlohmann::json body =
      Api("GET", "connected", {{"clientid", "3"}, {"CLIENTTRANSACTIONID", "4294967295"}});
  EXPECT_EQ(body["ClientTransactionID"], 4294967295u);
  const nlohmann::json put =
      Api("PUT", "connected", {{"Connected", "False"}, {"clienttransactionid", "9"}});
  EXPECT_EQ(put["ClientTransactionID"], 0);
  EXPECT_EQ(Api("GET", "connected", {{"ClientTransactionID", "-5"}})["ClientTransactionID"], 0);
}

TEST_F(RouterTest, ForeignHostHeadersAreRefused) {
  EXPECT_EQ(Request("GET", "/api/v1/focuser/0/connected", {}, "evil.example:11111").status, 421);
  EXPECT_EQ(Request("GET", "/", {}, "evil.example:11111").status, 421);
  EXPECT_EQ(Request("GET", "/", {}, "localhost:11111").status, 200);
}

TEST_F(RouterTest, ManagementApiDescribesTheOneFocuser) {
  const nlohmann::json versions =
      nlohmann::json::parse(Request("GET", "/management/apiversions").body);
  EXPECT_EQ(versions["Value"], nlohmann::json::array({1}));
  const nlohmann::json description =
      nlohmann::json::parse(Request("GET", "/management/v1/description").body)["Value"];
  for (const char* key : {"ServerName", "Manufacturer", "ManufacturerVersion", "Location"}) {
    EXPECT_TRUE(description.contains(key)) << key;
  }
  const nlohmann::json devices =
      nlohmann::json::parse(Request("GET", "/management/v1/configureddevices").body)["Value"];
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["DeviceName"], "Kavrel");
  EXPECT_EQ(devices[0]["DeviceType"], "Focuser");
  EXPECT_EQ(devices[0]["DeviceNumber"], 0);
  const std::string uniqueId = devices[0]["UniqueID"];
  EXPECT_EQ(uniqueId.size(), 36u);
  EXPECT_EQ(uniqueId[14], '4');
  // Kept in the store: a second server reports the same device.
  EXPECT_EQ(services.store->Stored(kUniqueIdKey), uniqueId);
  Router again(services, queue, Driver(), nullptr, AlpacaOptions{});
  const nlohmann::json second = nlohmann::json::parse(
      RouteHere(again, services.apartment,
                {"GET", "/management/v1/configureddevices", {}, "127.0.0.1:11111", "", ""})
          .body);
  EXPECT_EQ(second["Value"][0]["UniqueID"], uniqueId);
}

TEST_F(RouterTest, ControlPageAndItsFilesAreServedFromTheProgram) {
  const HttpReply page = Request("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("control.js"), std::string::npos);
  EXPECT_EQ(Request("GET", "/control.js").contentType, "text/javascript; charset=utf-8");
  EXPECT_EQ(Request("GET", "/control.css").contentType, "text/css; charset=utf-8");
}

}  // namespace
}  // namespace kavrel::alpaca

namespace kavrel::alpaca {
namespace {

TEST_F(RouterTest, AClientThatSendsNothingForTheIdleLimitIsDroppedAsIfItHadDisconnected) {
  using namespace std::chrono_literals;
  options.notice = [this](const std::string& line) { notices.push_back(line); };
  controller.position = 1000;
  ConnectClient("7");
  ConnectClient("9");
  EXPECT_EQ(Clients(), nlohmann::json::parse(R"({"ClientCount": 2, "ClientIDs": [7, 9]})"));
  // The setup page says who holds the link and how to free it.
  const HttpReply refused = Request("GET", "/setup/v1/focuser/0/setup");
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.body.find("2 clients hold the link (ClientIDs 7, 9)"), std::string::npos)
      << refused.body;
  EXPECT_NE(refused.body.find("&quot;Disconnect all clients&quot; on the control page"),
            std::string::npos);
  EXPECT_NE(refused.body.find("sends nothing for 10 minutes"), std::string::npos);

  // Client 9 keeps asking; client 7 has gone quiet.
  for (int minute = 0; minute < 9; ++minute) {
    Advance(1min);
    EXPECT_EQ(Api("GET", "position", {{"ClientID", "9"}})["ErrorNumber"], 0);
  }
  Advance(55s);
  EXPECT_TRUE(notices.empty()) << notices.front();
  Advance(20s);  // 10 minutes and the sweep's interval since 7 was heard
  EXPECT_EQ(notices, std::vector<std::string>{
                         "Alpaca client 7 sent nothing for 10 minutes: dropped as if it had "
                         "disconnected"});
  EXPECT_EQ(Clients()["ClientIDs"], nlohmann::json::array({9}));
  EXPECT_FALSE(Api("GET", "connected", {{"ClientID", "7"}})["Value"].get<bool>());
  EXPECT_TRUE(Driver().Link());

  // The last one going quiet unlinks the driver and frees the setup page.
  Advance(10min);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[1],
            "Alpaca client 9 sent nothing for 10 minutes: dropped as if it had disconnected");
  EXPECT_EQ(notices[2], "No Alpaca client is left: the driver is unlinked");
  EXPECT_FALSE(Driver().Link());
  EXPECT_EQ(Clients()["ClientCount"], 0);
  EXPECT_EQ(Request("GET", "/setup/v1/focuser/0/setup").status, 200);
}

TEST_F(RouterTest, WithoutAnIdleLimitAQuietClientStaysConnected) {
  options.clientIdleMinutes = 0;
  controller.position = 1000;
  ConnectClient("7");
  Advance(std::chrono::hours(48));
  EXPECT_EQ(Clients()["ClientIDs"], nlohmann::json::array({7}));
  EXPECT_TRUE(Driver().Link());
}

TEST_F(RouterTest, DisconnectingAllClientsUnlinksTheDriverForEveryone) {
  controller.position = 1000;
  ConnectClient("7");
  ConnectClient("9");
  EXPECT_EQ(Request("GET", "/management/v1/clients/disconnect").status, 405);
  EXPECT_TRUE(Driver().Link());
  const HttpReply reply = Request("PUT", "/management/v1/clients/disconnect");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const nlohmann::json body = nlohmann::json::parse(reply.body);
  EXPECT_EQ(body["ErrorNumber"], 0);
  // The answer names who was disconnected.
  EXPECT_EQ(body["Value"]["ClientIDs"], nlohmann::json::array({7, 9}));
  EXPECT_FALSE(Driver().Link());
  EXPECT_EQ(Clients()["ClientCount"], 0);
  for (const char* client : {"7", "9"}) {
    EXPECT_FALSE(Api("GET", "connected", {{"ClientID", client}})["Value"].get<bool>()) << client;
  }
  EXPECT_EQ(Request("GET", "/setup/v1/focuser/0/setup").status, 200);
  // Either may connect again.
  ConnectClient("9");
  EXPECT_TRUE(Driver().Link());
}

// Only PUT changes state: every other method on a resource that changes
// state, the browser's preflight (OPTIONS), a form's POST and a HEAD
// included, is answered 405 with the methods it takes, and changes nothing.
TEST_F(RouterTest, OnlyPutChangesStateAndOtherMethodsAreAnswered405WithAllow) {
  struct Row {
    const char* path;
    std::vector<const char*> refusedMethods;
    const char* allow;
  };
  const Row rows[] = {
      {"/management/v1/clients/disconnect",
       {"GET", "POST", "HEAD", "OPTIONS", "DELETE", "PATCH", "FOO"},
       "PUT"},
      {"/management/v1/clients", {"PUT", "POST", "HEAD", "OPTIONS"}, "GET"},
      {"/management/apiversions", {"PUT", "POST", "DELETE"}, "GET"},
      {"/api/v1/focuser/0/move", {"GET", "POST", "HEAD", "OPTIONS", "DELETE", "FOO"}, "PUT"},
      {"/api/v1/focuser/0/halt", {"GET", "POST", "OPTIONS"}, "PUT"},
      {"/api/v1/focuser/0/connected", {"POST", "HEAD", "OPTIONS", "DELETE"}, "GET, PUT"},
      {"/api/v1/focuser/0/position", {"PUT", "POST"}, "GET"},
      {"/setup/v1/focuser/0/setup", {"PUT", "OPTIONS", "DELETE"}, "GET, POST"},
  };
  ConnectClient("7");
  Serial().ClearLog();
  for (const Row& row : rows) {
    for (const char* method : row.refusedMethods) {
      SCOPED_TRACE(std::string(method) + " " + row.path);
      const HttpReply reply = Request(method, row.path, {{"Position", "10"}, {"ClientID", "7"}});
      EXPECT_EQ(reply.status, 405) << reply.body;
      ASSERT_EQ(reply.headers.size(), 1u);
      EXPECT_EQ(reply.headers[0].first, "Allow");
      EXPECT_EQ(reply.headers[0].second, row.allow);
    }
  }
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(Clients()["ClientIDs"], nlohmann::json::array({7}));
  EXPECT_TRUE(Driver().Link());
  EXPECT_EQ(Request("FOO", "/management/v1/nosuchthing").status, 404);
  EXPECT_EQ(Request("OPTIONS", "/api/v1/focuser/0/nosuchmember").status, 404);
}

// A state change carrying another origin (what a page of another site sends)
// is refused 403 and changes nothing; one with neither header (an Alpaca
// client) goes through, and so does this server's own page with its token.
TEST_F(RouterTest, StateChangesFromAnotherOriginAreRefusedAndTheControlPagesCarryItsToken) {
  const std::string host = "127.0.0.1:11111";
  const std::string self = "http://" + host;
  const HttpReply issued = Request("GET", "/control/v1/token");
  ASSERT_EQ(issued.status, 200);
  const std::string token = nlohmann::json::parse(issued.body)["Token"];
  struct Row {
    const char* name;
    std::string origin;
    std::string fetchSite;
    std::string token;
    int status;
  };
  const Row rows[] = {
      {"another origin", "http://evil.example", "", token, 403},
      {"another port of this host", "http://127.0.0.1:8080", "", token, 403},
      {"an opaque origin", "null", "", token, 403},
      {"cross-site fetch", "", "cross-site", token, 403},
      {"same-site fetch", "", "same-site", token, 403},
      {"cross-site with this origin", self, "cross-site", token, 403},
      {"this origin without the token", self, "same-origin", "", 403},
      {"this origin with a token of another run", self, "same-origin",
       std::string(token.size(), '0'), 403},
      {"an Alpaca client", "", "", "", 200},
      {"the control page", self, "same-origin", token, 200},
  };
  const std::pair<const char*, std::vector<Parameter>> changes[] = {
      {"/api/v1/focuser/0/connected", {{"Connected", "True"}, {"ClientID", "5"}}},
      {"/management/v1/clients/disconnect", {}},
  };
  for (const Row& row : rows) {
    for (const auto& [path, parameters] : changes) {
      SCOPED_TRACE(std::string(row.name) + " " + path);
      HttpRequest request{"PUT", path, parameters, host, row.origin, ""};
      request.fetchSite = row.fetchSite;
      request.controlToken = row.token;
      const size_t clientsBefore = Clients()["ClientCount"];
      const HttpReply reply = RouteHere(Server(), services.apartment, request);
      EXPECT_EQ(reply.status, row.status) << reply.body;
      if (row.status == 403) {
        EXPECT_EQ(Clients()["ClientCount"], clientsBefore);
      } else {
        EXPECT_EQ(nlohmann::json::parse(reply.body)["ErrorNumber"], 0) << reply.body;
      }
    }
  }
  // Reads are not state changes: a page of another site gets them (it cannot
  // read them without CORS, which this server never grants).
  HttpRequest read{"GET", "/api/v1/focuser/0/connected", {}, host, "http://evil.example", ""};
  read.fetchSite = "cross-site";
  EXPECT_EQ(RouteHere(Server(), services.apartment, read).status, 200);
  // The setup save refuses another site's fetch too, whatever its token.
  HttpRequest save{"POST", "/setup/v1/focuser/0/setup", {{"action", "cancel"}}, host, self, ""};
  save.fetchSite = "cross-site";
  EXPECT_EQ(RouteHere(Server(), services.apartment, save).status, 403);
}

// The control page halts a move another client started, though it holds no
// link of its own.
TEST_F(RouterTest, AHaltFromAClientThatHoldsNoLinkStopsAnotherClientsMove) {
  controller.position = 1000;
  ConnectClient("7");
  ASSERT_EQ(Api("PUT", "move", {{"Position", "3000"}, {"ClientID", "7"}})["ErrorNumber"], 0);
  Serial().ClearLog();
  EXPECT_FALSE(Api("GET", "connected", {{"ClientID", "40"}})["Value"].get<bool>());
  EXPECT_TRUE(Api("GET", "ismoving", {{"ClientID", "40"}})["Value"].get<bool>());
  EXPECT_EQ(Api("PUT", "halt", {{"ClientID", "40"}})["ErrorNumber"], 0);
  EXPECT_EQ(Frames(), std::vector<std::string>{":FQ#"});
  EXPECT_FALSE(Api("GET", "ismoving", {{"ClientID", "40"}})["Value"].get<bool>());
}

}  // namespace
}  // namespace kavrel::alpaca
