#include "real_input.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace kavrel::testing {

bool Xdotool(const std::string& arguments) {
  // One request in flight at a time, whichever thread asks.
  static std::mutex requests;
  std::lock_guard lock(requests);
  std::printf("xdotool %s\n", arguments.c_str());
  std::fflush(stdout);
  char answer[64] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  return std::strncmp(answer, "done 0", 6) == 0 && (answer[6] == '\n' || answer[6] == '\r');
}

namespace {

std::string MoveToCentreOf(HWND window) {
  RECT area{};
  GetWindowRect(window, &area);
  return "mousemove --sync " + std::to_string((area.left + area.right) / 2) + " " +
         std::to_string((area.top + area.bottom) / 2);
}

}  // namespace

bool ClickOn(HWND window) { return Xdotool(MoveToCentreOf(window) + " click 1"); }

bool PointAt(HWND window) { return Xdotool(MoveToCentreOf(window)); }

bool TypeText(const std::string& text) { return Xdotool("type --delay 30 " + text); }

bool PressKeys(const std::string& keys) { return Xdotool("key --delay 30 " + keys); }

}  // namespace kavrel::testing
