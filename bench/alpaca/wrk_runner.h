// Debian's wrk, run with fixed arguments (no shell), and what it printed:
// requests per second, the p99 latency, and the replies that were not
// successes, counted by the Lua script WriteWrkScript writes.
#pragma once

#include <filesystem>
#include <string>

namespace kavrel::bench {

struct WrkResult {
  bool ran = false;
  double requestsPerSecond = 0;
  std::string p99 = "?";
  long failures = -1;
  std::string output;  // what it printed, or its socket errors
};

// The script counts replies other than 200 and, with `alpacaSuccess`, those
// whose body has no "ErrorNumber":0.
void WriteWrkScript(const std::filesystem::path& path, bool alpacaSuccess);

// `connections` on up to 4 wrk threads for `seconds`.
WrkResult RunWrk(int connections, const std::string& url, int seconds,
                 const std::filesystem::path& script);

}  // namespace kavrel::bench
