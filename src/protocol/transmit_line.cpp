#include "protocol/transmit_line.h"

#include <algorithm>

namespace kavrel {

void TransmitLine::Sent(std::size_t bytes, std::chrono::nanoseconds byteTime,
                        std::chrono::microseconds now) {
  m_Free = std::max<std::chrono::nanoseconds>(m_Free, now) +
           byteTime * static_cast<std::chrono::nanoseconds::rep>(bytes);
}

std::chrono::microseconds TransmitLine::LastByteThrough() const {
  return std::chrono::ceil<std::chrono::microseconds>(m_Free);
}

}  // namespace kavrel
