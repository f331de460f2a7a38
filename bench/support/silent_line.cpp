/*
 * Holds a pseudo-terminal's controller end open from construction to destruction and offers the
 * other end by name.
 */
#include "silent_line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace kavrel::bench {

SilentLine::SilentLine() : m_Controller(posix_openpt(O_RDWR | O_NOCTTY)) {
  if (m_Controller < 0 || grantpt(m_Controller) != 0 || unlockpt(m_Controller) != 0) {
    // The destructor does not run after a throwing constructor, so the descriptor is closed here.
    if (m_Controller >= 0) close(m_Controller);
    throw std::runtime_error("no pseudo-terminal for a silent controller");
  }
  m_Device = ptsname(m_Controller);
}

SilentLine::~SilentLine() { close(m_Controller); }

}  // namespace kavrel::bench
