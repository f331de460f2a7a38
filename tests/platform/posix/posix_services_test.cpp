#include "platform/posix/posix_services.h"

#include <gtest/gtest.h>

#include "platform/posix/event_loop/event_loop_apartment.h"
#include "pty_pair.h"
#include "setup/setup_presenter.h"
#include "temporary_directory.h"

namespace kavrel {
namespace {

class NoPresenter : public SetupPresenter {
 public:
  void ShowModal(SetupForm&) override {}
};

TEST(PosixServicesTest, HandsOutPortsAndStoresFromItsOptions) {
  testing::TemporaryDirectory directory;
  testing::PtyPair pty;
  EventLoopApartment apartment;
  PosixServices services(apartment, {directory.Path() / "profile", pty.SlavePath()});
  EXPECT_EQ(&services.GetApartment(), &apartment);
  EXPECT_EQ(services.ProfileDirectory(), directory.Path() / "profile");

  auto profile = services.CreateProfile();
  profile->DeviceType("Focuser");
  profile->WriteValue("Kavrel.focuser", "COM Port", "5", "");
  EXPECT_TRUE(std::filesystem::exists(directory.Path() / "profile" / "Focuser.toml"));

  // --device wins over the port number.
  auto serial = services.CreateSerial();
  serial->Port(5);
  serial->Speed(9600);
  serial->Connected(true);
  serial->Transmit(":GP#");
  EXPECT_EQ(pty.Read(4), ":GP#");

  EXPECT_EQ(services.GetSetupPresenter(), nullptr);
  NoPresenter presenter;
  services.SetSetupPresenter(&presenter);
  EXPECT_EQ(services.GetSetupPresenter(), &presenter);
}

TEST(PosixServicesTest, WithoutOverrideThePortTableNamesTheDevice) {
  testing::TemporaryDirectory directory;
  testing::PtyPair pty;
  EventLoopApartment apartment;
  PosixServices services(apartment, {directory.Path(), std::nullopt});
  services.Ports().Map(12, pty.SlavePath());
  EXPECT_EQ(services.Resolver().Resolve(12), pty.SlavePath());
  EXPECT_EQ(services.Resolver().Resolve(2), "/dev/ttyS1");
  auto serial = services.CreateSerial();
  serial->Port(12);
  serial->Connected(true);
  EXPECT_TRUE(serial->Connected());
}

}  // namespace
}  // namespace kavrel
