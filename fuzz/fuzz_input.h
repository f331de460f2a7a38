// Reads a fuzz input as a sequence of small choices and texts, so that one
// byte string drives a whole scenario. Past the end every read gives zero or
// empty text, so any input is a complete scenario.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_Text(reinterpret_cast<const char*>(data), size) {}

  bool Empty() const { return m_Text.empty(); }

  uint8_t Byte() {
    if (m_Text.empty()) return 0;
    const auto value = static_cast<uint8_t>(m_Text.front());
    m_Text.remove_prefix(1);
    return value;
  }

  // A value in 0..count-1 (count > 0).
  size_t Choice(size_t count) { return Byte() % count; }

  // A text of up to 255 bytes: one length byte, then the bytes.
  std::string Text() {
    const size_t length = Byte();
    return Take(length);
  }

  // A text of up to 65535 bytes: two length bytes, then the bytes.
  std::string LongText() {
    const size_t length = static_cast<size_t>(Byte()) << 8 | Byte();
    return Take(length);
  }

  // Everything not read yet.
  std::string Rest() { return Take(m_Text.size()); }

 private:
  std::string Take(size_t length) {
    const std::string_view taken = m_Text.substr(0, length);
    m_Text.remove_prefix(taken.size());
    return std::string(taken);
  }

  std::string_view m_Text;
};

// Ends the run with a report when a property of the code under test fails,
// so that libFuzzer and the replay both count it as a finding.
[[noreturn]] void Fail(const char* what);

inline void Require(bool holds, const char* what) {
  if (!holds) Fail(what);
}

}  // namespace kavrel::fuzz
