// Cuts the byte stream a controller receives into frames ":" ... "#", however
// the bytes arrive: split anywhere, or several frames in one piece.
// Assumptions (the protocol only defines well-formed frames):
// - bytes outside a frame are dropped;
// - a ":" inside an unfinished frame starts a new frame and drops the old part;
// - an unfinished frame longer than kMaxFrameLength is dropped, so noise
//   without terminators cannot grow the buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

class FrameSplitter {
 public:
  static constexpr std::size_t kMaxFrameLength = 32;

  // Returns the frames completed by these bytes, each with ":" and "#".
  std::vector<std::string> Feed(std::string_view bytes);

 private:
  std::string m_Partial;
  bool m_InFrame = false;
};

}  // namespace kavrel
