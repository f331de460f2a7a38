// Real X input for the Windows programs under Wine: the mouse and keyboard
// events of the X server's XTEST extension, as a person's devices make them.
// Each request is one line "xdotool ARGUMENTS" on standard output, which
// run_with_real_input (tests/support/wine_real_input/real_input.sh) carries
// out with xdotool on the display Wine draws on and answers with "done
// STATUS" on standard input; the request returns once xdotool has finished.
#pragma once

#include <windows.h>

#include <string>

namespace kavrel::testing {

// True when xdotool ran ARGUMENTS (words split at blanks) with status 0.
bool Xdotool(const std::string& arguments);

// Moves the pointer to the centre of `window` on the screen and clicks the left button there.
bool ClickOn(HWND window);
// Moves the pointer onto the centre of `window` without clicking. With no
// window manager on the display, the X server sends keys to the window
// under the pointer, as it does before a person first clicks anywhere.
bool PointAt(HWND window);
// Types the characters of `text` (no blanks) as key presses.
bool TypeText(const std::string& text);
// Presses and releases keys named by their X key symbols, e.g. "End BackSpace".
bool PressKeys(const std::string& keys);

}  // namespace kavrel::testing
