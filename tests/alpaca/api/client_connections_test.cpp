// Two clients sharing the driver: each reads its own Connected, the driver
// links with the first connection and unlinks after the last.
#include <gtest/gtest.h>

#include "device_fixture.h"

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

TEST(ClientConnectionsTest, EachClientReadsItsOwnConnectionAndTheLastOneOutUnlinks) {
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

}  // namespace
}  // namespace kavrel::alpaca
