// A server's focuser on a real apartment thread, with a held serial port
// (HeldSerial) behind it: the controller can be silent, so the driver's
// thread waits in a receive while the server's own threads go on, as on the
// POSIX host, and no real seconds pass. Its receives end only when the
// server interrupts them (InterruptReceives); the driver's thread then runs
// every call queued before the server's next step, the worst a real thread
// could do. The test sees how many pieces of work were posted to the
// driver's thread, so it knows when its callers' calls are queued.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_host.h"
#include "platform/testing/held_serial.h"
#include "support/focuser_fixture.h"

namespace kavrel::cli::testing {

class HeldControllerHost : public CliHost {
 public:
  HeldControllerHost();
  // Commands of one focuser are not run on this host.
  std::unique_ptr<CliPlatform> OpenPlatform(const GlobalOptions& options) override;
  std::unique_ptr<CliPlatform> OpenServedPlatform(const GlobalOptions& options,
                                                  const std::string& focuserName,
                                                  const ServedPlatformOptions& served) override;

  // Runs one command line of the servers (serve, indi); its exit status.
  int Run(const std::vector<std::string>& arguments);

  // The frames sent to the last served platform's port by the time the
  // server had interrupted its receives and the driver's thread had run
  // what was queued then.
  std::vector<std::string> framesWhenInterrupted;
  // The serial port of the last served platform opened, while its
  // focuser stands.
  kavrel::testing::HeldSerial& Held();
  // Work posted to the driver's thread so far, from any thread.
  size_t Posted() const;
  // Blocks until Posted() reaches `count`.
  void AwaitPosted(size_t count) const;
  // Counted by the served platform.
  void NotePosted();

  kavrel::testing::ScriptedController controller;
  // Silent from the moment the port opens.
  bool silent = true;
  StopSignals& stopSignals;
  // On the server's thread, once it serves (its start lines are out) and
  // before it waits for the stop: the test starts its clients there and
  // asks for the stop.
  std::function<void()> whileServing;
  std::ostringstream out;
  std::ostringstream err;

 private:
  kavrel::testing::HeldSerial* m_Held = nullptr;
  mutable std::mutex m_Mutex;
  mutable std::condition_variable m_Changed;
  size_t m_Posted = 0;  // guarded by m_Mutex
};

}  // namespace kavrel::cli::testing
