// The latency of a new client's PUT halt while 127.0.0.1, which every local
// program shares, holds all of its connections to the Alpaca server: held
// idle, sending heads that never end, or busy with well-formed requests back
// to back. 100 halts a row, each on a fresh connection from 127.0.0.1; one
// counts as answered when its reply is an Alpaca success and a stop reached
// the controller.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace kavrel::bench {

// Prints the table, one row an attack with `share` connections (the
// server's limit per address), and returns a target line for each row.
// `stopsReceived` counts the stop frames the controller has received.
std::vector<std::string> MeasureHaltUnderAttack(int port, int share,
                                                const std::atomic<int>& stopsReceived);

}  // namespace kavrel::bench
