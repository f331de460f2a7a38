// The controller's replies: hexadecimal numbers read and written by the
// codec, and whole conversations in which every reply (framing included) comes
// from the input, against a linked driver on the virtual clock. Whatever the
// controller sends, the driver answers with a value or a DriverError; a reply
// that must be a number is one only in the controller's own form.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "driver/focuser.h"
#include "errors/driver_error.h"
#include "fuzz_input.h"
#include "platform/testing/scripted_serial.h"
#include "platform/testing/test_services.h"
#include "protocol/hex_codec.h"
#include "settings/settings.h"

namespace kavrel::fuzz {
namespace {

using namespace std::chrono_literals;

// The codec's contract worked out in exact integers: "0".."9" are 0..9, any
// other byte its code minus 55 when that lies in 0..255, positional base 16;
// unreadable or beyond 32-bit signed gives 0.
std::optional<int64_t> ExactHexValue(std::string_view text) {
  int64_t value = 0;
  for (const char raw : text) {
    const auto character = static_cast<unsigned char>(raw);
    int digit = 0;
    if (character >= '0' && character <= '9') {
      digit = character - '0';
    } else {
      digit = static_cast<int>(character) - 55;
      if (digit < 0 || digit > 255) return 0;
    }
    value = value * 16 + digit;
    // Digits never subtract, so once beyond the range the result stays beyond.
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return value;
}

void CheckCodec(FuzzInput& input) {
  const std::string text = input.LongText();
  const int32_t parsed = ParseHex(text);
  const std::optional<int64_t> exact = ExactHexValue(text);
  // Beyond 256 places the power of 16 itself leaves double's range, which the
  // codec reads as unreadable; shorter texts must read exactly.
  if (text.size() <= 256) {
    Require(parsed == exact.value_or(0), "ParseHex differs from the exact value");
  } else {
    Require(parsed == 0 || parsed == exact.value_or(0), "ParseHex of a long text");
  }
  // A reply that must carry a number: upper-case hex digits within range, and
  // only such a text that ParseHex then reads exactly.
  const bool digitsOnly =
      !text.empty() && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  if (IsHexNumber(text)) {
    Require(digitsOnly && exact.has_value() && parsed == *exact,
            "IsHexNumber accepts a text that ParseHex does not read as its number");
  } else {
    Require(!digitsOnly || !exact.has_value() || text.size() > 256,
            "IsHexNumber refuses a number in the controller's form");
  }

  int32_t value = 0;
  for (int index = 0; index < 4; ++index) value = (value << 8) | input.Byte();
  const auto width = static_cast<int32_t>(input.Choice(20)) - 4;
  const std::string formatted = FormatHex(value, width);
  Require(static_cast<int32_t>(formatted.size()) >= width, "FormatHex narrower than asked");
  Require(formatted.find_first_not_of("0123456789ABCDEF") == std::string::npos,
          "FormatHex wrote a character that is no upper-case hex digit");
  if (value >= 0) {
    Require(ParseHex(formatted) == value, "FormatHex does not read back");
  } else {
    Require(static_cast<int32_t>(formatted.size()) == std::max(8, width),
            "a negative value is not eight digits, or its width");
  }
}

// A controller whose every answer to a query is the next text of the input,
// sent as it is (with or without "#", with stray bytes, split or doubled).
class FuzzedController {
 public:
  explicit FuzzedController(FuzzInput& input) : m_Input(input) {}

  std::string Answer(const std::string& frame) {
    const bool query =
        frame == ":GM#" || frame == ":GP#" || frame == ":GD#" || frame == ":GR#" || frame == ":GI#";
    // A controller may also talk when it should not: now and then, after a
    // command that has no reply.
    if (!query && m_Input.Choice(8) != 0) return "";
    return m_Input.Text();
  }

 private:
  FuzzInput& m_Input;
};

void StoreSomeSettings(FuzzInput& input, testing::TestServices& services) {
  const size_t count = input.Choice(4);
  for (size_t index = 0; index < count; ++index) {
    const settings::Definition& definition = settings::kAll[input.Choice(settings::kAll.size())];
    services.store->Store(std::string(definition.key), input.Text());
  }
}

template <class Action>
void Attempt(Action&& action) {
  try {
    action();
  } catch (const DriverError&) {
    // Any failure must arrive as the driver's one error type; anything else
    // escapes and ends the run as a finding.
  }
}

void Converse(FuzzInput& input) {
  testing::TestServices services;
  FuzzedController controller(input);
  auto serial = std::make_unique<testing::ScriptedSerial>(
      [&controller](const std::string& frame) { return controller.Answer(frame); },
      [&services] { return services.apartment.Now(); });
  testing::ScriptedSerial& port = *serial;
  services.nextSerial = std::move(serial);
  StoreSomeSettings(input, services);

  Focuser focuser(services);
  Attempt([&] { focuser.Link(true); });
  for (int step = 0; step < 24 && !input.Empty(); ++step) {
    switch (input.Choice(7)) {
      case 0:
        Attempt([&] { focuser.position(); });
        break;
      case 1:
        Attempt([&] { focuser.IsMoving(); });
        break;
      case 2: {
        int32_t target = input.Byte();
        target = (target << 8) | input.Byte();
        Attempt([&] { focuser.Move(target - 32768); });
        break;
      }
      case 3:
        Attempt([&] { focuser.Halt(); });
        break;
      case 4:
        services.apartment.Advance(std::chrono::milliseconds(input.Byte()) * 10);
        break;
      case 5:
        // Stale bytes waiting in the buffer before the next command.
        port.Deliver(input.Text());
        break;
      default:
        Attempt([&] { focuser.Link(!focuser.Link()); });
        break;
    }
  }
  Attempt([&] { focuser.Link(false); });
  Require(!focuser.Link(), "the driver stays linked after unlinking");
}

}  // namespace
}  // namespace kavrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavrel::fuzz::FuzzInput input(data, size);
  kavrel::fuzz::CheckCodec(input);
  kavrel::fuzz::Converse(input);
  return 0;
}
