#include "held_controller_host.h"

#include <future>
#include <thread>

#include "cli/command_line.h"
#include "cli/commands/optional_commands.h"
#include "cli/console.h"
#include "cli_test_host.h"
#include "errors/errors.h"
#include "platform/forwarding_services.h"
#include "support/threaded_services.h"

namespace kavrel::cli::testing {
namespace {

// The driver's thread, counting what is posted to it.
class CountingApartment : public Apartment {
 public:
  CountingApartment(Apartment& inner, HeldControllerHost& host) : m_Inner(inner), m_Host(host) {}
  std::unique_ptr<HelperTimer> CreateTimer(std::function<void()> tick) override {
    return m_Inner.CreateTimer(std::move(tick));
  }
  void Post(std::function<void()> work) override {
    m_Inner.Post(std::move(work));
    m_Host.NotePosted();
  }
  bool IsApartmentThread() const override { return m_Inner.IsApartmentThread(); }
  std::chrono::microseconds Now() const override { return m_Inner.Now(); }
  bool HasEnded() const override { return m_Inner.HasEnded(); }
  void Join() override { m_Inner.Join(); }

 private:
  Apartment& m_Inner;
  HeldControllerHost& m_Host;
};

class CountedServices : public ForwardingServices {
 public:
  CountedServices(PlatformServices& inner, HeldControllerHost& host)
      : ForwardingServices(inner), m_Apartment(inner.GetApartment(), host) {}
  Apartment& GetApartment() override { return m_Apartment; }

 private:
  CountingApartment m_Apartment;
};

class HeldPlatform : public CliPlatform {
 public:
  explicit HeldPlatform(HeldControllerHost& host)
      : m_Host(host),
        m_Threaded([&controller = host.controller](const std::string& frame) {
          return controller.Answer(frame);
        }),
        m_Counted(m_Threaded, host) {
    m_Threaded.Held().Silence(host.silent);
  }
  ~HeldPlatform() override {
    m_Threaded.apartment.Stop();
    m_Threaded.apartment.Join();
  }

  kavrel::testing::HeldSerial& Held() { return m_Threaded.Held(); }

  PlatformServices& Services() override { return m_Counted; }
  void Pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  void MapPort(int16_t, const std::string&) override {}
  std::map<int16_t, std::string> PortMap() override { return {}; }
  std::string ProfileLocation() override { return "(memory)"; }
  // Chosen by the user: the server checks it for a motor left running.
  DeviceToServe DeviceForServer() override { return {"Device: /dev/held", true}; }
  void WaitForStop(StopSignals& signals) override {
    if (m_Host.whileServing) m_Host.whileServing();
    signals.Wait();
  }
  void InterruptReceives() override {
    m_Threaded.Held().Interrupt();
    // The driver's thread, free again, runs what was queued before the
    // server goes on.
    std::promise<void> ran;
    m_Threaded.apartment.Post([&ran] { ran.set_value(); });
    ran.get_future().wait();
    m_Host.framesWhenInterrupted = m_Threaded.Held().Frames();
  }

 private:
  HeldControllerHost& m_Host;
  kavrel::testing::ThreadedServices m_Threaded;
  CountedServices m_Counted;
};

}  // namespace

HeldControllerHost::HeldControllerHost() : stopSignals(ProcessStopSignals()) {}

std::unique_ptr<CliPlatform> HeldControllerHost::OpenPlatform(const GlobalOptions&) {
  throw DriverError(errors::kUnexpected, errors::kComponentSource,
                    "The held controller's host serves; it runs no command of one focuser.");
}

std::unique_ptr<CliPlatform> HeldControllerHost::OpenServedPlatform(const GlobalOptions&,
                                                                    const std::string&,
                                                                    const ServedPlatformOptions&) {
  auto platform = std::make_unique<HeldPlatform>(*this);
  m_Held = &platform->Held();
  return platform;
}

int HeldControllerHost::Run(const std::vector<std::string>& arguments) {
  Console console{out, err, false};
  CommandLine commandLine(*this, console, stopSignals);
  AddServeCommand(commandLine);
  AddIndiCommand(commandLine);
  return commandLine.Run(arguments);
}

kavrel::testing::HeldSerial& HeldControllerHost::Held() { return *m_Held; }

size_t HeldControllerHost::Posted() const {
  std::lock_guard lock(m_Mutex);
  return m_Posted;
}

void HeldControllerHost::AwaitPosted(size_t count) const {
  std::unique_lock lock(m_Mutex);
  m_Changed.wait(lock, [&] { return m_Posted >= count; });
}

void HeldControllerHost::NotePosted() {
  {
    std::lock_guard lock(m_Mutex);
    ++m_Posted;
  }
  m_Changed.notify_all();
}

}  // namespace kavrel::cli::testing
