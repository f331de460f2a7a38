// A pseudo-terminal whose controller end is held and never read: a
// controller that is plugged in and silent. `device` is the end a focuser
// opens.
#pragma once

#include <string>

namespace kavrel::bench {

class SilentLine {
 public:
  SilentLine();
  ~SilentLine();
  SilentLine(const SilentLine&) = delete;
  SilentLine& operator=(const SilentLine&) = delete;

  const std::string& Device() const { return m_Device; }

 private:
  int m_Controller;
  std::string m_Device;
};

}  // namespace kavrel::bench
