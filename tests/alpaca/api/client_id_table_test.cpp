// Clients sharing the driver: each reads its own Connected, the driver links
// with the first connection and unlinks after the last; the table keeps at
// most its limit of clients and one motion failure for all of them.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "errors/errors.h"

namespace kavrel::alpaca {
namespace {

enum class Step { Connect, Disconnect, ConnectAsync, DisconnectAsync };

struct Action {
  ClientKey client;
  Step step;
};

struct Sequence {
  const char* name;
  std::vector<Action> actions;
  bool imagingConnected;  // client 11
  bool pageConnected;     // client 22
  bool anonymousConnected;
  bool linked;
  int opens;  // times the port was opened
};

void Perform(DeviceHarness& device, const Action& action) {
  switch (action.step) {
    case Step::Connect:
      ASSERT_EQ(device.SetConnected(action.client, true)["ErrorNumber"], 0);
      break;
    case Step::Disconnect:
      ASSERT_EQ(device.SetConnected(action.client, false)["ErrorNumber"], 0);
      break;
    case Step::ConnectAsync:
      ASSERT_EQ(device.Call("PUT", "connect", action.client)["ErrorNumber"], 0);
      device.services.apartment.RunPosted();
      break;
    case Step::DisconnectAsync:
      ASSERT_EQ(device.Call("PUT", "disconnect", action.client)["ErrorNumber"], 0);
      device.services.apartment.RunPosted();
      break;
  }
}

TEST(ClientIdTableTest, EachClientReadsItsOwnConnectionAndTheLastOneOutUnlinks) {
  constexpr ClientKey imaging = 11;
  constexpr ClientKey page = 22;
  using enum Step;
  const Sequence sequences[] = {
      {"one client's disconnect leaves the other connected",
       {{imaging, Connect}, {page, Connect}, {page, Disconnect}},
       true,
       false,
       false,
       true,
       1},
      {"the last disconnect unlinks",
       {{imaging, Connect}, {page, Connect}, {imaging, Disconnect}, {page, Disconnect}},
       false,
       false,
       false,
       false,
       1},
      {"connecting twice counts once",
       {{imaging, Connect}, {imaging, Connect}, {imaging, Disconnect}},
       false,
       false,
       false,
       false,
       1},
      {"a disconnect from a client that never connected changes nothing",
       {{imaging, Connect}, {page, Disconnect}},
       true,
       false,
       false,
       true,
       1},
      {"no ClientID is one anonymous client",
       {{kAnonymous, Connect}, {imaging, Connect}, {kAnonymous, Disconnect}},
       true,
       false,
       false,
       true,
       1},
      {"the anonymous client keeps the driver linked like any other",
       {{imaging, Connect}, {kAnonymous, Connect}, {imaging, Disconnect}},
       false,
       false,
       true,
       true,
       1},
      {"a client connecting after everyone left links again",
       {{imaging, Connect}, {imaging, Disconnect}, {page, Connect}},
       false,
       true,
       false,
       true,
       2},
      {"the asynchronous members count the same way",
       {{imaging, ConnectAsync}, {page, Connect}, {imaging, DisconnectAsync}},
       false,
       true,
       false,
       true,
       1},
      {"an asynchronous disconnect of the last client unlinks",
       {{page, ConnectAsync},
        {imaging, ConnectAsync},
        {page, DisconnectAsync},
        {imaging, Disconnect}},
       false,
       false,
       false,
       false,
       1},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    DeviceHarness device;
    for (const Action& action : sequence.actions) Perform(device, action);
    EXPECT_EQ(device.ConnectedFor(imaging), sequence.imagingConnected);
    EXPECT_EQ(device.ConnectedFor(page), sequence.pageConnected);
    EXPECT_EQ(device.ConnectedFor(kAnonymous), sequence.anonymousConnected);
    EXPECT_EQ(device.Driver().Link(), sequence.linked);
    EXPECT_EQ(device.Opens(), sequence.opens);
    // Members other than Connected serve every client while the driver is linked.
    EXPECT_EQ(device.Get("position", page)["ErrorNumber"], sequence.linked ? 0 : 0x407);
  }
}

TEST(ClientIdTableTest, BeyondTheLimitTheClientHeardFromLongestAgoMakesRoom) {
  using std::chrono::microseconds;
  DeviceHarness device;
  device.LinkAbsolute();
  std::vector<std::string> notices;
  ClientIdTable table([&notices](const std::string& line) { notices.push_back(line); }, 3);
  table.Connect(1, device.Driver(), microseconds(10));
  table.Connect(2, device.Driver(), microseconds(20));
  table.Connect(3, device.Driver(), microseconds(30));
  table.Heard(1, microseconds(40));
  table.Connect(4, device.Driver(), microseconds(50));
  EXPECT_EQ(table.ConnectedClients(), (std::vector<ClientKey>{1, 3, 4}));
  EXPECT_EQ(table.ConnectedCount(), 3u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "Alpaca client 2 dropped as if it had disconnected: 3 clients are connected, and it "
            "had sent nothing for the longest time");
  EXPECT_TRUE(device.Driver().Link());
  // A client connecting again takes no more room.
  table.Connect(3, device.Driver(), microseconds(60));
  EXPECT_EQ(table.ConnectedCount(), 3u);
  EXPECT_EQ(notices.size(), 1u);
}

TEST(ClientIdTableTest, ClientsThatNeverDisconnectTakeNoMoreThanTheLimit) {
  DeviceHarness device;
  for (ClientKey client = 1; client <= kClientLimit + 1000; ++client) {
    ASSERT_EQ(device.SetConnected(client, true)["ErrorNumber"], 0);
  }
  const nlohmann::json connected = device.Get("connected", kClientLimit + 1000);
  EXPECT_TRUE(connected["Value"].get<bool>());
  // The first thousand made room for the last.
  EXPECT_FALSE(device.ConnectedFor(1000));
  EXPECT_TRUE(device.ConnectedFor(1001));
  EXPECT_EQ(device.Api().ConnectedClients().size(), kClientLimit);
  EXPECT_EQ(device.Opens(), 1);
}

TEST(ClientIdTableTest, EachClientConnectedAtAMotionFailureHearsItOnce) {
  using std::chrono::microseconds;
  DeviceHarness device;
  device.LinkAbsolute();
  ClientIdTable table;
  for (ClientKey client = 1; client <= 3; ++client) {
    table.Connect(client, device.Driver(), microseconds(client));
  }
  const DriverError failure(errors::kNotLinked, "test", "the port went away");
  table.RecordMotionFailure(failure);
  table.Connect(4, device.Driver(), microseconds(4));  // after the failure
  for (ClientKey client = 1; client <= 3; ++client) {
    const std::optional<DriverError> heard = table.TakeMotionFailure(client);
    ASSERT_TRUE(heard) << client;
    EXPECT_EQ(heard->Description(), "the port went away");
    EXPECT_FALSE(table.TakeMotionFailure(client)) << client;
  }
  EXPECT_FALSE(table.TakeMotionFailure(4));

  // A failure that unlinks the driver is still heard by each client, once,
  // though none is connected any more.
  table.RecordMotionFailure(failure);
  table.DriverUnlinked();
  EXPECT_EQ(table.ConnectedCount(), 0u);
  for (ClientKey client = 1; client <= 4; ++client) {
    EXPECT_FALSE(table.Connected(client));
    EXPECT_TRUE(table.TakeMotionFailure(client)) << client;
    EXPECT_FALSE(table.TakeMotionFailure(client)) << client;
  }
  // A disconnected client owes nothing of a later failure.
  table.Connect(5, device.Driver(), microseconds(5));
  table.Disconnect(5, device.Driver());
  table.RecordMotionFailure(failure);
  EXPECT_FALSE(table.TakeMotionFailure(5));
}

}  // namespace
}  // namespace kavrel::alpaca
