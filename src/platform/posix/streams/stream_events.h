// What a byte-stream transport reports to its user, on its own thread: a
// client that arrived, bytes it sent, and that it has gone. Client numbers
// are never reused within one run.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace kavrel {

struct StreamEvents {
  std::function<void(uint64_t client)> opened;
  std::function<void(uint64_t client, std::string_view bytes)> received;
  std::function<void(uint64_t client)> closed;
};

}  // namespace kavrel
