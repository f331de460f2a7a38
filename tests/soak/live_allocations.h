// Counts the heap blocks and bytes this test program holds at a moment: the
// program replaces the global allocation functions, so every C++ allocation
// (the driver's, the test doubles', the library's) is counted.
#pragma once

#include <cstddef>

namespace kavrel::soak {

struct LiveAllocations {
  std::size_t blocks = 0;
  std::size_t bytes = 0;
};

LiveAllocations CurrentAllocations();

}  // namespace kavrel::soak
