#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

namespace kavrel::fuzz {

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

}  // namespace kavrel::fuzz
