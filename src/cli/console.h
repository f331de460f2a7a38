// Where a command writes: standard output for data, standard error for
// errors, warnings and the trace, and whether standard output is a terminal
// (a progress bar) or a pipe or file (plain lines).
#pragma once

#include <ostream>

namespace kavrel::cli {

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool outIsTerminal = false;
  // Standard error is a terminal: a person watches, so waits are announced.
  bool errIsTerminal = false;
};

}  // namespace kavrel::cli
