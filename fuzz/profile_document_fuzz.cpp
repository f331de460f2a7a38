// The profile file reader: any text either reads as a profile document or
// fails with a DriverError naming the file. The reader itself refuses nesting
// the TOML parser could not survive, so the harness holds no input back. A
// document that reads writes back to a text that reads as the same document;
// documents built from the input (any UTF-8 names and values) survive
// writing and reading unchanged.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "errors/driver_error.h"
#include "fuzz_input.h"
#include "platform/posix/profile/profile_document.h"
#include "platform/posix/profile/utf8.h"

namespace kavrel::fuzz {
namespace {

const std::string kFilePath = "/profiles/Focuser.toml";

ProfileDocument ReadBack(const ProfileDocument& document) {
  const std::string text = SerializeProfileDocument(document, "Focuser");
  try {
    return ParseProfileDocument(text, kFilePath);
  } catch (const DriverError& error) {
    std::fprintf(stderr, "%s\n--- written text ---\n%s\n", error.Description().c_str(),
                 text.c_str());
    Fail("a written document does not read back");
  }
}

void ReadText(const std::string& text) {
  ProfileDocument document;
  try {
    document = ParseProfileDocument(text, kFilePath);
  } catch (const DriverError& error) {
    Require(error.Description().find(kFilePath) != std::string::npos,
            "a damaged file's error does not name the file");
    return;
  }
  Require(ReadBack(document) == document, "a document read from text changes when rewritten");
}

std::string Utf8Text(FuzzInput& input) {
  std::string text = input.Text();
  // The store refuses to write text that is not UTF-8; keep what it accepts.
  return IsValidUtf8(text) ? text : std::string();
}

void WriteDocument(FuzzInput& input) {
  ProfileDocument document;
  while (!input.Empty()) {
    switch (input.Choice(4)) {
      case 0: {
        const auto port = static_cast<int16_t>((input.Byte() << 8) | input.Byte());
        document.ports[port] = Utf8Text(input);
        break;
      }
      case 1:
        document.drivers[Utf8Text(input)].description = Utf8Text(input);
        break;
      case 2: {
        DriverEntry& driver = document.drivers[Utf8Text(input)];
        const std::string name = Utf8Text(input);
        driver.values[name] = Utf8Text(input);
        break;
      }
      default: {
        DriverEntry& driver = document.drivers[Utf8Text(input)];
        auto& entries = driver.subKeys[Utf8Text(input)];
        const std::string name = Utf8Text(input);
        entries[name] = Utf8Text(input);
        break;
      }
    }
  }
  Require(ReadBack(document) == document, "a built document changes when written and read");
}

}  // namespace
}  // namespace kavrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavrel::fuzz::FuzzInput input(data, size);
  if (input.Choice(2) == 0) {
    kavrel::fuzz::ReadText(input.Rest());
  } else {
    kavrel::fuzz::WriteDocument(input);
  }
  return 0;
}
