// Walks the Windows installer's pages as its user, with the X server's real
// mouse and keyboard (real_input.h): the welcome page says what it installs,
// the folder page takes a typed folder, the progress page ends completed,
// the finish page says how to choose Kavrel in an ASCOM program; a
// screenshot of each page is kept.
// Usage: kavrel_installer_pages INSTALLER FOLDER SCREENSHOT_PREFIX
// Prints one line per check ("ok ..." or "FAILED ...") and "N passed, M failed".
#include <windows.h>
// After windows.h.
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "png_file.h"
#include "real_input.h"

namespace kavrel::testing {
namespace {

int g_Passed = 0;
int g_Failed = 0;

bool Check(bool passed, const std::string& what) {
  std::printf("%s %s\n", passed ? "ok" : "FAILED", what.c_str());
  std::fflush(stdout);
  ++(passed ? g_Passed : g_Failed);
  return passed;
}

// Polls `condition` for up to 60 seconds (the installer registers two DLLs
// under Wine on the way).
bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    Sleep(50);
  }
  return false;
}

// WM_GETTEXT, which the system carries across processes (GetWindowText
// would not read another process's edit box).
std::string TextOf(HWND window) {
  char text[4096] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 5000, &copied);
  return text;
}

std::string ClassOf(HWND window) {
  char name[128] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

BOOL CALLBACK AddIfVisible(HWND child, LPARAM list) {
  if (IsWindowVisible(child)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

// The visible windows inside `parent`, at any depth.
std::vector<HWND> VisibleDescendants(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(parent, AddIfVisible, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Everything the page shows as text, one text a line.
std::string PageText(HWND wizard) {
  std::string text;
  for (HWND child : VisibleDescendants(wizard)) text += TextOf(child) + "\n";
  return text;
}

bool Shows(HWND wizard, const std::string& words) {
  return PageText(wizard).find(words) != std::string::npos;
}

struct WizardSearch {
  DWORD process;
  HWND found;
};

BOOL CALLBACK TakeIfWizard(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WizardSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->process && IsWindowVisible(window) && ClassOf(window) == "#32770") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The installer's visible dialog window.
HWND WizardOf(DWORD process) {
  WizardSearch search{process, nullptr};
  EnumWindows(TakeIfWizard, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void Screenshot(HWND wizard, const std::string& path) {
  // The installer paints on its own thread: have every control painted, and
  // give the X server a moment to show it, before reading the screen.
  RedrawWindow(wizard, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(300);
  RECT area;
  GetWindowRect(wizard, &area);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  SelectObject(memory, previous);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  GetDIBits(memory, bitmap, 0, height, bgra.data(), &info, DIB_RGB_COLORS);
  std::vector<uint8_t> rgb;
  for (std::size_t pixel = 0; pixel < bgra.size(); pixel += 4) {
    rgb.insert(rgb.end(), {bgra[pixel + 2], bgra[pixel + 1], bgra[pixel]});
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  Check(WritePng(path, width, height, rgb), "screenshot kept as " + path);
}

// The wizard's own button with this caption, once it is enabled.
HWND WaitForButton(HWND wizard, const std::string& caption) {
  HWND button = nullptr;
  WaitFor([&] {
    for (HWND child : VisibleDescendants(wizard)) {
      if (ClassOf(child) == "Button" && TextOf(child) == caption && IsWindowEnabled(child)) {
        button = child;
        return true;
      }
    }
    return false;
  });
  Check(button != nullptr, "the \"" + caption + "\" button is there and enabled");
  return button;
}

bool Press(HWND wizard, const std::string& caption) {
  HWND button = WaitForButton(wizard, caption);
  return button != nullptr && Check(ClickOn(button), "clicked \"" + caption + "\"");
}

// Waits for a page that shows `words`; false (and a failure) if none does.
bool WaitForPage(HWND wizard, const std::string& page, const std::string& words) {
  if (WaitFor([&] { return Shows(wizard, words); })) {
    return Check(true, page + " page shows \"" + words + "\"");
  }
  Check(false, page + " page shows \"" + words + "\"; it shows:\n" + PageText(wizard));
  return false;
}

int Run(const std::string& installer, const std::string& folder, const std::string& prefix) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string commandLine = "\"" + installer + "\"";
  if (!Check(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process) != 0,
             "the installer starts without /S")) {
    return 1;
  }
  HWND wizard = nullptr;
  const bool shown = WaitFor([&] {
    wizard = WizardOf(process.dwProcessId);
    return wizard != nullptr;
  });
  if (Check(shown, "the installer shows its window")) {
    Check(TextOf(wizard) == "Kavrel 1.0.0 Setup",
          "its caption is \"Kavrel 1.0.0 Setup\" (is \"" + TextOf(wizard) + "\")");
    // Welcome: what it installs.
    if (WaitForPage(wizard, "the welcome", "Welcome to the Kavrel 1.0.0 Setup")) {
      Check(Shows(wizard, "Kavrel.dll for 32-bit astronomy programs") &&
                Shows(wizard, "for 64-bit ones") && Shows(wizard, "ASCOM Chooser"),
            "the welcome page says what it installs");
      Screenshot(wizard, prefix + "1-welcome.png");
      Press(wizard, "&Next >");
    }
    // The folder: typed over the proposed one.
    if (WaitForPage(wizard, "the folder", "Destination Folder")) {
      HWND box = nullptr;
      for (HWND child : VisibleDescendants(wizard)) {
        if (ClassOf(child) == "Edit") box = child;
      }
      if (Check(box != nullptr, "the folder page has a folder box")) {
        Check(TextOf(box) == "C:\\Program Files\\Kavrel",
              "it proposes C:\\Program Files\\Kavrel (is \"" + TextOf(box) + "\")");
        ClickOn(box);
        PressKeys("End shift+Home BackSpace");
        TypeText(folder);
        Check(WaitFor([&] { return TextOf(box) == folder; }),
              "the typed folder is in the box (\"" + TextOf(box) + "\")");
      }
      Screenshot(wizard, prefix + "2-folder.png");
      Press(wizard, "&Install");
    }
    // Progress, kept on the screen until Next.
    if (WaitForPage(wizard, "the progress", "Completed")) {
      HWND bar = nullptr;
      for (HWND child : VisibleDescendants(wizard)) {
        if (ClassOf(child) == "msctls_progress32") bar = child;
      }
      const auto position = bar ? SendMessageA(bar, PBM_GETPOS, 0, 0) : -1;
      const auto end = bar ? SendMessageA(bar, PBM_GETRANGE, FALSE, 0) : 0;
      Check(bar != nullptr && position == end && end > 0, "the progress bar is at its end (" +
                                                              std::to_string(position) + " of " +
                                                              std::to_string(end) + ")");
      Screenshot(wizard, prefix + "3-progress.png");
      Press(wizard, "&Next >");
    }
    // Finish: how to choose Kavrel.
    if (WaitForPage(wizard, "the finish", "Kavrel is installed")) {
      Check(Shows(wizard, "ASCOM Chooser") && Shows(wizard, "choose \"Kavrel\" under Focuser"),
            "the finish page says how to choose Kavrel in an ASCOM program");
      Screenshot(wizard, prefix + "4-finish.png");
      Press(wizard, "&Finish");
    }
  }
  const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  Check(ended && status == 0,
        "the installer ended with exit code 0 (" + std::to_string(status) + ")");
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("%d passed, %d failed\n", g_Passed, g_Failed);
  return g_Failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kavrel::testing

int main(int argumentCount, char** arguments) {
  if (argumentCount != 4) {
    std::fprintf(stderr, "usage: kavrel_installer_pages INSTALLER FOLDER SCREENSHOT_PREFIX\n");
    return 2;
  }
  return kavrel::testing::Run(arguments[1], arguments[2], arguments[3]);
}
