// A one-line explanation of each frame on the wire, for the demo's tour: what
// a command asks the controller to do, and what a reply means for the
// command it answers (so it remembers the last query sent).
#pragma once

#include <string>

#include "platform/tracing_serial.h"

namespace kavrel::cli {

class FrameExplainer {
 public:
  std::string Explain(const WireEvent& event);

 private:
  std::string ExplainCommand(const std::string& frame);
  std::string ExplainReply(const std::string& reply) const;

  std::string m_LastQuery;
};

}  // namespace kavrel::cli
