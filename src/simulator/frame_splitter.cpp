#include "simulator/frame_splitter.h"

namespace kavrel {

std::vector<std::string> FrameSplitter::Feed(std::string_view bytes) {
  std::vector<std::string> frames;
  for (char byte : bytes) {
    if (byte == ':') {
      m_Partial.assign(1, byte);
      m_InFrame = true;
      continue;
    }
    if (!m_InFrame) continue;
    m_Partial.push_back(byte);
    if (byte == '#') {
      frames.push_back(std::move(m_Partial));
      m_Partial.clear();
      m_InFrame = false;
    } else if (m_Partial.size() >= kMaxFrameLength) {
      m_Partial.clear();
      m_InFrame = false;
    }
  }
  return frames;
}

}  // namespace kavrel
