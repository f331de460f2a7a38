// Runs the Windows setup dialog under Wine and acts as its user from a second
// thread, with the X server's real mouse and keyboard input (real_input.h):
// checks the window against the layout table, keeps a screenshot, clicks into
// number boxes and types, clicks OK, presses Esc, closes it with Alt+F4,
// opens it over a client's window (its owner), and checks what reached the
// store. Usage: setup_dialog_check direct|com SCREENSHOT.png
// direct: the dialog shows a form on an in-memory store, which can be told to
// fail a write. com: the dialog opens through the registered Kavrel.Focuser
// COM object's SetupDialog and stores into the registry profile.
// Prints one line per check ("ok ..." or "FAILED ..."); exits 1 on a failure.
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/memory_profile.h"
#include "platform/win32/setup_dialog.h"
#include "real_input.h"
#include "setup/setup_form.h"
#include "setup/setup_layout.h"
#include "window_screenshot.h"

namespace kavrel::testing {
namespace {

int g_Failures = 0;

void Check(bool passed, const std::string& what) {
  std::printf("%s %s\n", passed ? "ok" : "FAILED", what.c_str());
  std::fflush(stdout);
  if (!passed) ++g_Failures;
}

// Polls `condition` for up to 20 seconds.
bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    Sleep(50);
  }
  return false;
}

HWND WaitForDialog() {
  HWND dialog = nullptr;
  WaitFor([&] {
    dialog = FindWindowA(win32::kSetupWindowClass, nullptr);
    return dialog != nullptr && IsWindowVisible(dialog);
  });
  return dialog;
}

int IdOf(std::string_view name) {
  if (name == "cmdCancel") return IDCANCEL;
  return win32::kFirstControlId + static_cast<int>(FindLayoutElement(name) - kSetupLayout.data());
}

HWND Control(HWND dialog, std::string_view name) { return GetDlgItem(dialog, IdOf(name)); }

std::string TextOf(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

void Screenshot(HWND dialog, const std::string& path) {
  Check(ScreenshotWindow(dialog, path), "screenshot kept as " + path);
}

void CheckWindow(HWND dialog) {
  Check(TextOf(dialog) == "ASCOM Kavrel Setup", "caption is \"ASCOM Kavrel Setup\"");
  RECT client;
  GetClientRect(dialog, &client);
  Check(client.right == 409 && client.bottom == 529, "client area 409 x 529 (is " +
                                                         std::to_string(client.right) + " x " +
                                                         std::to_string(client.bottom) + ")");
  Check((GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, "topmost");
  const LONG style = GetWindowLongA(dialog, GWL_STYLE);
  Check((style & WS_THICKFRAME) == 0 && (style & WS_MINIMIZEBOX) == 0 &&
            (style & WS_MAXIMIZEBOX) == 0,
        "fixed border, no minimise or maximise box");
  int misplaced = 0;
  for (const LayoutElement& element : kSetupLayout) {
    HWND control = Control(dialog, element.name);
    if (control == nullptr) {
      Check(false, std::string(element.name) + " exists");
      continue;
    }
    RECT place;
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    const TwipsRectangle expected = ClientRectangle(element);
    const auto pixels = TwipsToPixels;
    const bool fits = place.left == pixels(expected.left) && place.top == pixels(expected.top) &&
                      place.right - place.left == pixels(expected.width) &&
                      place.bottom - place.top == pixels(expected.height);
    if (!fits) {
      ++misplaced;
      std::printf("  %s at %ld,%ld %ldx%ld, table says %d,%d %dx%d\n",
                  std::string(element.name).c_str(), place.left, place.top,
                  place.right - place.left, place.bottom - place.top, pixels(expected.left),
                  pixels(expected.top), pixels(expected.width), pixels(expected.height));
    }
  }
  Check(misplaced == 0, "every element at the position and size of the layout table");
  HWND ok = Control(dialog, "cmdOK");
  Check(TextOf(ok) == "&OK" && TextOf(Control(dialog, "cmdCancel")) == "&Cancel",
        "buttons \"&OK\" and \"&Cancel\"");
  Check((GetWindowLongA(ok, GWL_STYLE) & BS_DEFPUSHBUTTON) == 0, "cmdOK is not a default button");
  Check(TextOf(Control(dialog, "lblDriverInfo")) == "Version 1.0.0", "lblDriverInfo");
  Check(TextOf(Control(dialog, "lblDriverNote")) == kDriverNoteCaption, "lblDriverNote");
}

bool Checked(HWND dialog, std::string_view name) {
  return SendMessageA(Control(dialog, name), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

GUITHREADINFO InputStateOf(HWND dialog) {
  GUITHREADINFO state{};
  state.cbSize = sizeof state;
  GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &state);
  return state;
}

// What a person needs before the first click or key: a window that takes
// input, in front, with the keyboard focus on one of its controls.
bool CheckReadyForInput(HWND dialog) {
  const bool enabled = IsWindowEnabled(dialog) != 0;
  Check(enabled, "the dialog is enabled");
  const bool focused = WaitFor([&] {
    const GUITHREADINFO state = InputStateOf(dialog);
    return GetForegroundWindow() == dialog && state.hwndActive == dialog &&
           state.hwndFocus != nullptr && IsChild(dialog, state.hwndFocus);
  });
  Check(focused, "the dialog is the active window and one of its controls has the keyboard focus");
  return enabled && focused;
}

bool HasFocus(HWND control) {
  return WaitFor([&] { return InputStateOf(control).hwndFocus == control; });
}

// Clicks into the box, clears it with End and Backspace, and types `typed`.
void TypeInto(HWND box, const std::string& typed) {
  ClickOn(box);
  Check(HasFocus(box), "a click into a number box gives it the keyboard focus");
  std::string keys = "End";
  for (std::size_t left = TextOf(box).size(); left > 0; --left) keys += " BackSpace";
  PressKeys(keys);
  TypeText(typed);
}

void CheckOptionGroups(HWND dialog) {
  ClickOn(Control(dialog, "optMoveInFast"));
  WaitFor([&] { return Checked(dialog, "optMoveInFast"); });
  Check(Checked(dialog, "optMoveInFast") && !Checked(dialog, "optMoveInSlow") &&
            Checked(dialog, "optMoveOutSlow") && Checked(dialog, "optFinalDirectionIn") &&
            Checked(dialog, "optResolutionLow"),
        "a click selects an option button, exclusive within its own frame only");
}

// A program's own main window, shown and active on the thread that then
// opens the dialog.
class ClientWindow {
 public:
  ClientWindow()
      : m_Window(CreateWindowExA(0, "STATIC", "Kavrel check client", WS_OVERLAPPEDWINDOW, 40, 40,
                                 300, 200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr)) {
    ShowWindow(m_Window, SW_SHOWNORMAL);
    SetForegroundWindow(m_Window);
    SetActiveWindow(m_Window);
  }
  ~ClientWindow() { DestroyWindow(m_Window); }
  ClientWindow(const ClientWindow&) = delete;
  ClientWindow& operator=(const ClientWindow&) = delete;
  HWND Handle() const { return m_Window; }

 private:
  HWND m_Window;
};

using Values = std::map<std::string, std::string>;

// Where the dialog loads from and stores to, and how it is opened.
class DialogUnderTest {
 public:
  virtual ~DialogUnderTest() = default;
  // Opens the dialog on this thread while `user` acts from another one.
  // When the user's actions leave the dialog open, that fails, and the dialog
  // is closed for the next check.
  void ShowWith(const std::function<void(HWND)>& user) {
    std::thread userThread([&] {
      HWND dialog = WaitForDialog();
      Check(dialog != nullptr, "the dialog appears");
      if (dialog == nullptr) return;
      // A person can do nothing with a dialog that takes no input.
      if (CheckReadyForInput(dialog)) user(dialog);
      if (!WaitFor([&] { return IsWindowVisible(dialog) == 0; })) {
        Check(false, "the dialog closes");
        PostMessageA(dialog, WM_CLOSE, 0, 0);
      }
    });
    Show();
    userThread.join();
  }
  virtual Values Stored() = 0;
  virtual void Clear() = 0;

 protected:
  virtual void Show() = 0;
};

class DirectDialog : public DialogUnderTest {
 public:
  Values Stored() override {
    Values values;
    for (const auto& [address, value] : store->values) values[std::get<1>(address)] = value;
    return values;
  }
  void Clear() override {
    store->values.clear();
    store->log.clear();
  }
  std::shared_ptr<MemoryProfileStore> store = std::make_shared<MemoryProfileStore>();

 protected:
  void Show() override {
    SetupForm form(std::make_unique<MemoryProfile>(store));
    form.Load();
    win32::DialogPresenter presenter;
    presenter.ShowModal(form);
  }
};

// The profile of Kavrel.focuser in the registry, as the ASCOM profile keeps it.
constexpr const char* kProfileKey = "SOFTWARE\\ASCOM\\Focuser Drivers\\Kavrel.focuser";

class ComDialog : public DialogUnderTest {
 public:
  ComDialog() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CLSID classId{};
    HRESULT result = CLSIDFromProgID(L"Kavrel.Focuser", &classId);
    if (SUCCEEDED(result)) {
      result = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&m_Focuser));
    }
    Check(SUCCEEDED(result), "Kavrel.Focuser created through COM");
  }
  ~ComDialog() override {
    if (m_Focuser != nullptr) m_Focuser->Release();
    CoUninitialize();
  }
  Values Stored() override {
    Values values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProfileKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS) {
      return values;
    }
    for (DWORD index = 0;; ++index) {
      char name[256];
      DWORD nameSize = sizeof name;
      BYTE data[1024];
      DWORD dataSize = sizeof data - 1;
      DWORD type = 0;
      if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize) !=
          ERROR_SUCCESS) {
        break;
      }
      data[dataSize] = 0;
      // The unnamed value is the registration's description, not a setting.
      if (nameSize > 0) values[name] = reinterpret_cast<const char*>(data);
    }
    RegCloseKey(key);
    return values;
  }
  void Clear() override {
    for (const auto& [name, value] : Stored()) {
      RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kProfileKey, name.c_str());
    }
  }

 protected:
  void Show() override {
    if (m_Focuser == nullptr) return;
    OLECHAR* name = const_cast<OLECHAR*>(L"SetupDialog");
    DISPID member = 0;
    HRESULT result = m_Focuser->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &member);
    DISPPARAMS noArguments{};
    EXCEPINFO exception{};
    if (SUCCEEDED(result)) {
      result = m_Focuser->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                 &noArguments, nullptr, &exception, nullptr);
    }
    Check(SUCCEEDED(result), "SetupDialog through IDispatch");
  }

 private:
  IDispatch* m_Focuser = nullptr;
};

int Run(DialogUnderTest& dialogUnderTest, DirectDialog* direct, const std::string& screenshot) {
  dialogUnderTest.Clear();
  dialogUnderTest.ShowWith([&](HWND dialog) {
    CheckWindow(dialog);
    Screenshot(dialog, screenshot);
    HWND box = Control(dialog, "txtMaxIncrement");
    TypeInto(box, "1a-2.#b");
    const bool filtered = WaitFor([&] { return TextOf(box) == "12#"; });
    Check(filtered,
          "typed \"1a-2.#b\" shows \"" + TextOf(box) + "\" (letters, sign and point dropped)");
    // Keys arrive in order: the digit after Enter reaches the box only while
    // the dialog is still open.
    PressKeys("Return");
    TypeText("5");
    Check(WaitFor([&] { return TextOf(box) == "12#5"; }) && IsWindowVisible(dialog) != 0,
          "Enter does not press OK");
    CheckOptionGroups(dialog);
    ClickOn(Control(dialog, "cmdOK"));
  });
  Values stored = dialogUnderTest.Stored();
  Check(stored.size() == 17,
        "a click on OK stores seventeen values (" + std::to_string(stored.size()) + ")");
  Check(stored["Max Increment"] == "12#5", "Max Increment stored as typed");
  Check(stored["Move In Speed"] == "Fast", "Move In Speed stored as selected");
  Check(stored["COM Port"] == "1" && stored["Resolution"] == "(X1) Low",
        "untouched fields stored in their stored forms");

  const Values before = dialogUnderTest.Stored();
  dialogUnderTest.ShowWith([&](HWND dialog) {
    int unfiltered = 0;
    for (const LayoutElement& element : kSetupLayout) {
      if (element.kind != ElementKind::kNumberBox || element.name == "txtMaxStep") continue;
      HWND box = Control(dialog, element.name);
      TypeInto(box, "7x.#");
      if (!WaitFor([&] { return TextOf(box) == "7#"; })) {
        ++unfiltered;
        std::printf("  %s shows \"%s\"\n", std::string(element.name).c_str(), TextOf(box).c_str());
      }
    }
    Check(unfiltered == 0, "all eight number boxes filter what is typed");
    HWND port = Control(dialog, "lbPort");
    char entry[16] = {};
    SendMessageA(port, CB_GETLBTEXT, 7, reinterpret_cast<LPARAM>(entry));
    Check(SendMessageA(port, CB_GETCOUNT, 0, 0) == 8 && std::string(entry) == "COM8" &&
              SendMessageA(port, CB_GETCURSEL, 0, 0) == 0,
          "lbPort lists COM1 to COM8 with COM1 selected");
    HWND box = Control(dialog, "txtMaxStep");
    TypeInto(box, "99");
    Check(WaitFor([&] { return TextOf(box) == "99"; }), "Max Step edited before Esc");
    ClickOn(Control(dialog, "checkBacklashEnable"));
    Check(WaitFor([&] { return Checked(dialog, "checkBacklashEnable"); }),
          "a click ticks Backlash Enable before Esc");
    PressKeys("Escape");
  });
  Check(dialogUnderTest.Stored() == before, "Esc stores nothing");

  dialogUnderTest.ShowWith([&](HWND dialog) {
    ClickOn(Control(dialog, "checkNudgeEnable"));
    Check(WaitFor([&] { return Checked(dialog, "checkNudgeEnable"); }),
          "a click ticks Nudge Enable before closing");
    PressKeys("alt+F4");
  });
  Check(dialogUnderTest.Stored() == before, "closing with Alt+F4 stores nothing");

  {
    const ClientWindow client;
    Check(GetActiveWindow() == client.Handle(), "the client's window is active");
    dialogUnderTest.ShowWith([&](HWND dialog) {
      Check(GetWindow(dialog, GW_OWNER) == client.Handle(),
            "the dialog is owned by the window that was active before it");
      Check(IsWindowEnabled(client.Handle()) == 0, "its owner is disabled while the dialog shows");
      PointAt(Control(dialog, "lblDriverNote"));
      PressKeys("Escape");
    });
    Check(IsWindowEnabled(client.Handle()) != 0, "the owner is enabled again after the dialog");
  }

  if (direct == nullptr) return g_Failures == 0 ? 0 : 1;
  direct->Clear();
  direct->store->failingWrites.insert("Max Step");
  direct->ShowWith([&](HWND dialog) {
    ClickOn(Control(dialog, "cmdOK"));
    HWND message = nullptr;
    WaitFor([&] { return (message = FindWindowA("#32770", "ASCOM Kavrel Setup")) != nullptr; });
    Check(message != nullptr, "a message box tells that values were not stored");
    if (message == nullptr) return;
    std::string text;
    for (HWND child = GetWindow(message, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      text += TextOf(child) + "\n";
    }
    Check(text.find("Max Step: Injected profile failure") != std::string::npos,
          "the message names the key and the reason");
    Check(IsWindowEnabled(message) != 0, "the message box is enabled");
    ClickOn(GetDlgItem(message, IDOK));
    Check(WaitFor([&] { return IsWindow(message) == 0; }), "a click on OK closes the message box");
  });
  Check(direct->store->WriteNames().size() == 17 && direct->Stored().size() == 16 &&
            direct->Stored().count("Max Step") == 0,
        "the failing write was skipped and the other sixteen stored");
  return g_Failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kavrel::testing

int main(int argumentCount, char** arguments) {
  const std::string mode = argumentCount == 3 ? arguments[1] : "";
  if (mode != "direct" && mode != "com") {
    std::fprintf(stderr, "usage: setup_dialog_check direct|com SCREENSHOT.png\n");
    return 2;
  }
  try {
    if (mode == "com") {
      kavrel::testing::ComDialog dialog;
      return kavrel::testing::Run(dialog, nullptr, arguments[2]);
    }
    kavrel::testing::DirectDialog dialog;
    return kavrel::testing::Run(dialog, &dialog, arguments[2]);
  } catch (const kavrel::DriverError& error) {
    std::printf("FAILED %s\n", error.Description().c_str());
    return 1;
  }
}
