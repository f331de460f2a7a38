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

// What the walker sees on the way ("# ..."), so that a failed run says
// where it stood and what it waited for.
void Note(const std::string& what) {
  std::printf("# %s\n", what.c_str());
  std::fflush(stdout);
}

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls `condition` for up to 120 seconds: the installer registers two DLLs
// under Wine on the way, and a machine busy with other builds slows every
// Wine program and the X server. The notes say what was awaited and how
// long it took, or that it never came.
bool WaitFor(const std::string& what, const std::function<bool()>& condition) {
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    if (condition()) {
      Note(what + ": after " + std::to_string(MillisecondsSince(start)) + " ms");
      return true;
    }
    Sleep(50);
  }
  Note(what + ": not within " + std::to_string(MillisecondsSince(start)) + " ms");
  return false;
}

// WM_GETTEXT, which the system carries across processes (GetWindowText
// would not read another process's edit box). An installer that does not
// answer within 5 seconds (busy, or starved by a loaded machine) reads as
// "(no answer)", never as an empty text.
std::string TextOf(HWND window) {
  char text[4096] = {};
  DWORD_PTR copied = 0;
  if (SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                          SMTO_ABORTIFHUNG, 5000, &copied) == 0) {
    return "(no answer)";
  }
  return text;
}

std::string ClassOf(HWND window) {
  char name[128] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string Describe(HWND window) {
  if (window == nullptr) return "none";
  std::string text = TextOf(window);
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return ClassOf(window) + " " + std::to_string(GetDlgCtrlID(window)) + " \"" + text + "\"" +
         (IsWindowVisible(window) ? "" : " hidden") + (IsWindowEnabled(window) ? "" : " disabled");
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

struct ProcessWindows {
  DWORD process;
  std::vector<HWND> found;
};

BOOL CALLBACK AddIfOfProcess(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<ProcessWindows*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->process) search->found.push_back(window);
  return TRUE;
}

// The installer's top-level windows, front to back.
std::vector<HWND> WindowsOf(DWORD process) {
  ProcessWindows search{process, {}};
  EnumWindows(AddIfOfProcess, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string DescribeWindowsOf(DWORD process) {
  std::string text;
  for (HWND window : WindowsOf(process)) {
    text += (text.empty() ? "" : "; ") + Describe(window);
  }
  return text.empty() ? "none" : text;
}

// The pages' own window: a visible dialog holding the Back, Next and
// Cancel buttons. The installer shows other dialogs of the same class
// before it (its "unpacking data" or "verifying installer" window when
// that takes a while) and message boxes beside it.
bool IsWizard(HWND window) {
  return IsWindowVisible(window) && ClassOf(window) == "#32770" &&
         GetDlgItem(window, IDOK) != nullptr && GetDlgItem(window, IDCANCEL) != nullptr &&
         GetDlgItem(window, 3) != nullptr;
}

HWND WizardOf(DWORD process) {
  for (HWND window : WindowsOf(process)) {
    if (IsWizard(window)) return window;
  }
  return nullptr;
}

GUITHREADINFO InputStateOf(HWND window) {
  GUITHREADINFO state{};
  state.cbSize = sizeof state;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &state);
  return state;
}

// Where the keyboard and the foreground are, for the notes.
std::string DescribeInput(HWND wizard) {
  const GUITHREADINFO state = InputStateOf(wizard);
  return "foreground " + Describe(GetForegroundWindow()) + ", active " +
         Describe(state.hwndActive) + ", focus " + Describe(state.hwndFocus);
}

POINT CentreOf(HWND window) {
  RECT area{};
  GetWindowRect(window, &area);
  return {(area.left + area.right) / 2, (area.top + area.bottom) / 2};
}

// A click at the centre of `window` reaches it: nothing lies over it there.
bool Uncovered(HWND window) { return WindowFromPoint(CentreOf(window)) == window; }

// Waits until `window` reads `expected`: a text is read from the installer,
// which answers only when it gets to its messages, never before a wait.
bool CheckText(HWND window, const std::string& expected, const std::string& what) {
  std::string text;
  WaitFor(what, [&] {
    text = TextOf(window);
    return text == expected;
  });
  return Check(text == expected, what + " (is \"" + text + "\")");
}

void Screenshot(HWND wizard, const std::string& path) {
  Check(ScreenshotWindow(wizard, path), "screenshot kept as " + path);
}

// The wizard's own button with this caption, once it is enabled and
// nothing covers it. The Next button stays one window from page to page;
// its caption and state follow the page.
HWND WaitForButton(HWND wizard, const std::string& caption) {
  HWND button = nullptr;
  WaitFor("the \"" + caption + "\" button, enabled and uncovered", [&] {
    for (HWND child : VisibleDescendants(wizard)) {
      if (ClassOf(child) == "Button" && TextOf(child) == caption && IsWindowEnabled(child) &&
          Uncovered(child)) {
        button = child;
        return true;
      }
    }
    return false;
  });
  if (!Check(button != nullptr, "the \"" + caption + "\" button is there, enabled and uncovered")) {
    Note("the installer's windows: " +
         DescribeWindowsOf(GetWindowThreadProcessId(wizard, nullptr)));
    Note("the page shows:\n" + PageText(wizard));
  }
  return button;
}

bool Press(HWND wizard, const std::string& caption) {
  HWND button = WaitForButton(wizard, caption);
  return button != nullptr && Check(ClickOn(button), "clicked \"" + caption + "\"");
}

// Waits for a page that shows all of `phrases`; false (and a failure that
// says what the installer shows instead) if none does.
bool WaitForPage(HWND wizard, const std::string& page, const std::vector<std::string>& phrases) {
  std::string quoted;
  for (const std::string& phrase : phrases)
    quoted += (quoted.empty() ? "\"" : ", \"") + phrase + "\"";
  const std::string what = page + " page shows " + quoted;
  std::string seen;
  const bool shown = WaitFor(what, [&] {
    const std::string text = PageText(wizard);
    if (text != seen) {
      std::string line = text;
      for (char& character : line) {
        if (character == '\n' || character == '\r') character = '|';
      }
      Note("the page shows: " + line);
      seen = text;
    }
    for (const std::string& phrase : phrases) {
      if (text.find(phrase) == std::string::npos) return false;
    }
    return true;
  });
  if (shown) return Check(true, what);
  Check(false, what + "; the installer " +
                   (IsHungAppWindow(wizard) ? "does not answer" : "answers") + " and shows:\n" +
                   PageText(wizard));
  Note("the installer's windows: " + DescribeWindowsOf(GetWindowThreadProcessId(wizard, nullptr)));
  Note(DescribeInput(wizard));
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
  std::string windowsSeen;
  const bool shown = WaitFor("the installer's pages window", [&] {
    const std::string windows = DescribeWindowsOf(process.dwProcessId);
    if (windows != windowsSeen) Note("the installer's windows: " + windows);
    windowsSeen = windows;
    wizard = WizardOf(process.dwProcessId);
    return wizard != nullptr;
  });
  // The pages in turn; the walk stops at the first page that does not come.
  const auto walk = [&] {
    if (!Check(shown, "the installer shows its window")) return false;
    // Welcome: what it installs. The caption is the page's, set before it shows.
    if (!WaitForPage(
            wizard, "the welcome",
            {"Welcome to the Kavrel 1.0.0 Setup", "Kavrel.dll for 32-bit astronomy programs",
             "for 64-bit ones", "ASCOM Chooser"})) {
      return false;
    }
    CheckText(wizard, "Kavrel 1.0.0 Setup", "its caption is \"Kavrel 1.0.0 Setup\"");
    Screenshot(wizard, prefix + "1-welcome.png");
    if (!Press(wizard, "&Next >")) return false;
    // The folder: typed over the proposed one.
    if (!WaitForPage(wizard, "the folder", {"Destination Folder"})) return false;
    HWND box = nullptr;
    for (HWND child : VisibleDescendants(wizard)) {
      if (ClassOf(child) == "Edit") box = child;
    }
    if (!Check(box != nullptr, "the folder page has a folder box")) return false;
    CheckText(box, "C:\\Program Files\\Kavrel", "it proposes C:\\Program Files\\Kavrel");
    // A click lands on the box where nothing covers it; keys go to the focus
    // of the window in front, which the click must have put in the box
    // before the first key.
    if (!Check(WaitFor("the folder box uncovered", [&] { return Uncovered(box); }),
               "nothing covers the folder box")) {
      Note("the installer's windows: " + DescribeWindowsOf(process.dwProcessId));
      return false;
    }
    ClickOn(box);
    if (!Check(WaitFor("the keyboard focus in the folder box",
                       [&] {
                         return GetForegroundWindow() == wizard &&
                                InputStateOf(wizard).hwndFocus == box;
                       }),
               "a click into the folder box gives it the keyboard focus")) {
      Note(DescribeInput(wizard));
      return false;
    }
    PressKeys("End shift+Home BackSpace");
    if (!CheckText(box, "", "End, shift+Home and BackSpace empty the folder box")) {
      Note(DescribeInput(wizard));
      return false;
    }
    TypeText(folder);
    if (!CheckText(box, folder, "the typed folder is in the box")) {
      Note(DescribeInput(wizard));
      Note("the installer's windows: " + DescribeWindowsOf(process.dwProcessId));
      return false;
    }
    Screenshot(wizard, prefix + "2-folder.png");
    if (!Press(wizard, "&Install")) return false;
    // Progress, kept on the screen until Next.
    if (!WaitForPage(wizard, "the progress", {"Completed"})) return false;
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
    if (!WaitForPage(wizard, "the finish",
                     {"Kavrel is installed", "ASCOM Chooser", "choose \"Kavrel\" under Focuser"})) {
      return false;
    }
    Screenshot(wizard, prefix + "4-finish.png");
    return Press(wizard, "&Finish");
  };
  if (walk()) {
    const bool ended = WaitFor("the installer's end", [&] {
      return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    });
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    Check(ended && status == 0,
          "the installer ended with exit code 0 (" + std::to_string(status) + ")");
    if (!ended) Note("the installer's windows: " + DescribeWindowsOf(process.dwProcessId));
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
