#include "protocol/commands.h"

namespace kavrel::commands {

std::string Frame(std::string_view commandText) {
  std::string frame;
  frame.reserve(commandText.size() + 2);
  frame.append(kFrameStart).append(commandText).append(kTerminator);
  return frame;
}

}  // namespace kavrel::commands
