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

#include "real_input.h"
#include "window_screenshot.h"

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

// Polls `condition` for up to 120 seconds: the installer registers two DLLs
// under Wine on the way, and a machine busy with other builds slows every
// Wine program and the X server.
bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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
  Check(ScreenshotWindow(wizard, path), "screenshot kept as " + path);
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
  Check(false, page + " page shows \"" + words + "\"; the installer " +
                   (IsHungAppWindow(wizard) ? "does not answer" : "answers") + " and shows:\n" +
                   PageText(wizard));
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
  // The pages in turn; the walk stops at the first page that does not come.
  const auto walk = [&] {
    if (!Check(shown, "the installer shows its window")) return false;
    Check(TextOf(wizard) == "Kavrel 1.0.0 Setup",
          "its caption is \"Kavrel 1.0.0 Setup\" (is \"" + TextOf(wizard) + "\")");
    // Welcome: what it installs.
    if (!WaitForPage(wizard, "the welcome", "Welcome to the Kavrel 1.0.0 Setup")) return false;
    Check(Shows(wizard, "Kavrel.dll for 32-bit astronomy programs") &&
              Shows(wizard, "for 64-bit ones") && Shows(wizard, "ASCOM Chooser"),
          "the welcome page says what it installs");
    Screenshot(wizard, prefix + "1-welcome.png");
    if (!Press(wizard, "&Next >")) return false;
    // The folder: typed over the proposed one.
    if (!WaitForPage(wizard, "the folder", "Destination Folder")) return false;
    HWND box = nullptr;
    for (HWND child : VisibleDescendants(wizard)) {
      if (ClassOf(child) == "Edit") box = child;
    }
    if (!Check(box != nullptr, "the folder page has a folder box")) return false;
    Check(TextOf(box) == "C:\\Program Files\\Kavrel",
          "it proposes C:\\Program Files\\Kavrel (is \"" + TextOf(box) + "\")");
    ClickOn(box);
    PressKeys("End shift+Home BackSpace");
    TypeText(folder);
    Check(WaitFor([&] { return TextOf(box) == folder; }),
          "the typed folder is in the box (\"" + TextOf(box) + "\")");
    Screenshot(wizard, prefix + "2-folder.png");
    if (!Press(wizard, "&Install")) return false;
    // Progress, kept on the screen until Next.
    if (!WaitForPage(wizard, "the progress", "Completed")) return false;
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
    if (!Press(wizard, "&Next >")) return false;
    // Finish: how to choose Kavrel.
    if (!WaitForPage(wizard, "the finish", "Kavrel is installed")) return false;
    Check(Shows(wizard, "ASCOM Chooser") && Shows(wizard, "choose \"Kavrel\" under Focuser"),
          "the finish page says how to choose Kavrel in an ASCOM program");
    Screenshot(wizard, prefix + "4-finish.png");
    return Press(wizard, "&Finish");
  };
  if (walk()) {
    const bool ended = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    Check(ended && status == 0,
          "the installer ended with exit code 0 (" + std::to_string(status) + ")");
  }
  // A walk that stopped, or an installer that stays, ends here.
  TerminateProcess(process.hProcess, 1);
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
