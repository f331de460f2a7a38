// A TCP port on 127.0.0.1 that was free a moment ago, for a server the
// Alpaca benchmarks start as a program of its own (nginx, kavrel serve).
#pragma once

namespace kavrel::bench {

int FreeLoopbackPort();

}  // namespace kavrel::bench
