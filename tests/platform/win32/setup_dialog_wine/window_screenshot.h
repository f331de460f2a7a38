// A window as the screen shows it, kept as a PNG file: the Wine tests' way of
// keeping what a person would have seen.
#pragma once

#include <windows.h>

#include <string>

namespace kavrel::testing {

// Has every control of `window` painted (it may paint on a thread of its
// own), gives the X server a moment to show it, then writes its area of the
// screen to `path`. False when the file could not be written.
bool ScreenshotWindow(HWND window, const std::string& path);

}  // namespace kavrel::testing
