#include "platform/testing/test_services.h"

#include "errors/errors.h"

namespace kavrel::testing {

TestServices::TestServices()
    : nextSerial(std::make_unique<ScriptedSerial>(ScriptedSerial::Responder{},
                                                  [this] { return apartment.Now(); })) {}

std::unique_ptr<HelperSerial> TestServices::CreateSerial() {
  if (failSerialCreation) throw InjectedSerialFailure("create the serial object");
  std::unique_ptr<HelperSerial> created = std::move(nextSerial);
  serial = dynamic_cast<ScriptedSerial*>(created.get());
  nextSerial = std::make_unique<ScriptedSerial>(ScriptedSerial::Responder{},
                                                [this] { return apartment.Now(); });
  return created;
}

std::unique_ptr<HelperProfile> TestServices::CreateProfile() {
  ++profilesCreated;
  return std::make_unique<MemoryProfile>(store);
}

}  // namespace kavrel::testing
