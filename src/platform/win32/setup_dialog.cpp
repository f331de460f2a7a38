#include "platform/win32/setup_dialog.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdint>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "platform/win32/system_message.h"
#include "platform/win32/text_conversion.h"
#include "setup/number_box_filter.h"
#include "setup/setup_form.h"
#include "setup/setup_layout.h"
#include "setup/standards_site.h"

namespace kavrel::win32 {
namespace {

constexpr const char* kLogoWindowClass = "KavrelSetupLogo";
constexpr const char* kOriginalProcedureProperty = "KavrelOriginalProcedure";
constexpr int kPortListRows = 8;
constexpr const char* kFontName = "MS Sans Serif";
constexpr int kFontPoints = 8;

// The screen's device context, for the font size in pixels.
class ScreenContext {
 public:
  ScreenContext() : m_Context(GetDC(nullptr)) {}
  ~ScreenContext() { ReleaseDC(nullptr, m_Context); }
  ScreenContext(const ScreenContext&) = delete;
  ScreenContext& operator=(const ScreenContext&) = delete;
  HDC Get() const { return m_Context; }

 private:
  HDC m_Context;
};

HINSTANCE ModuleInstance() {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&ModuleInstance), &module);
  return module;
}

std::string SystemReason(DWORD code) { return SystemMessage(code); }

DriverError WindowFailure(const std::string& what) {
  return DriverError(errors::kSetupFailure, errors::kComponentSource,
                     "The setup dialog could not be shown: " + what + " failed (" +
                         SystemReason(GetLastError()) + ").");
}

// Room a caption has in its element: frames lose their borders, check boxes
// and option buttons their box.
int CaptionRoom(const LayoutElement& element) {
  constexpr int kFrameBorders = 16;
  constexpr int kBoxAndGap = 18;
  const int width = TwipsToPixels(element.width);
  switch (element.kind) {
    case ElementKind::kFrame:
      return width - kFrameBorders;
    case ElementKind::kCheckBox:
    case ElementKind::kOptionButton:
      return width - kBoxAndGap;
    default:
      return width;
  }
}

bool CaptionsFit(HDC context, HFONT font) {
  const HGDIOBJ previous = SelectObject(context, font);
  bool fit = true;
  TEXTMETRICA metrics{};
  GetTextMetricsA(context, &metrics);
  for (const LayoutElement& element : kSetupLayout) {
    const bool oneLine = TwipsToPixels(element.height) < 2 * metrics.tmHeight;
    if (element.caption.empty() || element.kind == ElementKind::kButton || !oneLine) continue;
    const std::string caption = PlainCaption(element.caption);
    SIZE extent{};
    GetTextExtentPoint32A(context, caption.c_str(), static_cast<int>(caption.size()), &extent);
    if (extent.cx > CaptionRoom(element)) fit = false;
  }
  SelectObject(context, previous);
  return fit;
}

// The font the layout's sizes were made for is MS Sans Serif at 8 points.
// Where that font is wider (other systems substitute it), the largest
// smaller size that fits every caption keeps all of them readable.
HFONT FittingFont(HDC context) {
  constexpr int kSmallestPixels = 9;
  const int designed = MulDiv(kFontPoints, GetDeviceCaps(context, LOGPIXELSY), 72);
  HFONT font = nullptr;
  for (int pixels = designed; pixels >= kSmallestPixels; --pixels) {
    if (font != nullptr) DeleteObject(font);
    font = CreateFontA(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, kFontName);
    if (font == nullptr || CaptionsFit(context, font)) break;
  }
  return font;
}

int ControlId(const LayoutElement& element) {
  if (element.name == "cmdCancel") return IDCANCEL;
  return kFirstControlId + static_cast<int>(&element - kSetupLayout.data());
}

// Number boxes: typed characters go through the form's filter first.
LRESULT CALLBACK NumberBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto original = reinterpret_cast<WNDPROC>(GetPropA(box, kOriginalProcedureProperty));
  if (message == WM_CHAR && !FilterNumberBoxCharacter(static_cast<int>(wParam))) return 0;
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropA(box, kOriginalProcedureProperty);
  }
  return CallWindowProcA(original, box, message, wParam, lParam);
}

void OpenStandardsSite(HWND dialog) {
  const HINSTANCE result =
      ShellExecuteA(nullptr, kOpenVerb, kStandardsSiteAddress, nullptr, nullptr, SW_SHOWNORMAL);
  if (ShowsNoBrowserMessage(reinterpret_cast<std::intptr_t>(result))) {
    // Owned by the dialog so that it is not hidden behind the topmost window.
    MessageBoxA(dialog, kNoBrowserMessage, kNoBrowserTitle, MB_ICONWARNING | MB_SETFOREGROUND);
  }
}

// Our own emblem: a focuser drawn from simple shapes, a tube and a lens.
void PaintLogo(HWND logo) {
  PAINTSTRUCT paint;
  HDC context = BeginPaint(logo, &paint);
  RECT area;
  GetClientRect(logo, &area);
  FillRect(context, &area, GetSysColorBrush(COLOR_BTNFACE));
  const int width = area.right;
  const int height = area.bottom;
  HBRUSH navy = CreateSolidBrush(RGB(20, 40, 110));
  HBRUSH amber = CreateSolidBrush(RGB(240, 170, 30));
  HBRUSH sky = CreateSolidBrush(RGB(150, 200, 250));
  HPEN outline = CreatePen(PS_SOLID, 1, RGB(10, 20, 60));
  HGDIOBJ oldPen = SelectObject(context, outline);
  HGDIOBJ oldBrush = SelectObject(context, navy);
  RoundRect(context, 2, 2, width - 2, height - 2, 12, 12);
  SelectObject(context, amber);
  Rectangle(context, width / 2 - 6, 6, width / 2 + 6, height / 2);
  SelectObject(context, sky);
  Ellipse(context, 8, height / 2 - 4, width - 8, height - 8);
  SelectObject(context, navy);
  Ellipse(context, width / 2 - 6, height / 2 + 8, width / 2 + 6, height - 20);
  SelectObject(context, oldBrush);
  SelectObject(context, oldPen);
  DeleteObject(outline);
  DeleteObject(sky);
  DeleteObject(amber);
  DeleteObject(navy);
  EndPaint(logo, &paint);
}

LRESULT CALLBACK LogoProcedure(HWND logo, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintLogo(logo);
      return 0;
    case WM_LBUTTONUP:
      OpenStandardsSite(GetParent(logo));
      return 0;
    default:
      return DefWindowProcA(logo, message, wParam, lParam);
  }
}

class SetupWindow {
 public:
  explicit SetupWindow(SetupForm& form) : m_Form(form) {}
  ~SetupWindow() {
    if (m_Window != nullptr) DestroyWindow(m_Window);
    if (m_Font != nullptr && m_Font != GetStockObject(DEFAULT_GUI_FONT)) DeleteObject(m_Font);
  }
  SetupWindow(const SetupWindow&) = delete;
  SetupWindow& operator=(const SetupWindow&) = delete;

  void Run() {
    RegisterClasses();
    // The owner is the window that was active before the dialog: making the
    // dialog topmost activates it, so afterwards the active window is the
    // dialog itself, and disabling that would leave it deaf to every click
    // and key.
    const HWND owner = GetActiveWindow();
    Create(owner);
    const bool disableOwner = owner != nullptr && IsWindowEnabled(owner);
    if (disableOwner) EnableWindow(owner, FALSE);
    ShowWindow(m_Window, SW_SHOWNORMAL);
    SetFocus(GetNextDlgTabItem(m_Window, nullptr, FALSE));
    MSG message;
    BOOL received = TRUE;
    while (!m_Done && (received = GetMessageA(&message, nullptr, 0, 0)) > 0) {
      if (IsDialogMessageA(m_Window, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (received == 0) PostQuitMessage(static_cast<int>(message.wParam));  // not ours to eat
    if (disableOwner) EnableWindow(owner, TRUE);
    if (m_Saved) ReportStoreFailures(owner);
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<SetupWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr) {
      switch (message) {
        case WM_COMMAND:
          self->Command(LOWORD(wParam), HIWORD(wParam));
          return 0;
        case WM_CLOSE:
          self->Close();
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

  static void RegisterClasses() {
    const HINSTANCE instance = ModuleInstance();
    WNDCLASSEXA dialogClass{};
    dialogClass.cbSize = sizeof dialogClass;
    dialogClass.lpfnWndProc = Procedure;
    dialogClass.hInstance = instance;
    dialogClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    dialogClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    dialogClass.lpszClassName = kSetupWindowClass;
    WNDCLASSEXA logoClass = dialogClass;
    logoClass.lpfnWndProc = LogoProcedure;
    logoClass.hCursor = LoadCursor(nullptr, IDC_HAND);
    logoClass.lpszClassName = kLogoWindowClass;
    for (const WNDCLASSEXA* windowClass : {&dialogClass, &logoClass}) {
      WNDCLASSEXA existing{};
      if (GetClassInfoExA(instance, windowClass->lpszClassName, &existing)) continue;
      if (RegisterClassExA(windowClass) == 0) throw WindowFailure("registering the window class");
    }
  }

  void Create(HWND owner) {
    constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    constexpr DWORD kExtendedStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    RECT frame{0, 0, TwipsToPixels(kClientWidthTwips), TwipsToPixels(kClientHeightTwips)};
    AdjustWindowRectEx(&frame, kStyle, FALSE, kExtendedStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT workArea{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
    const int left = workArea.left + (workArea.right - workArea.left - width) / 2;
    const int top = workArea.top + (workArea.bottom - workArea.top - height) / 2;
    const std::string caption(kSetupCaption);
    // Owned by the caller's window, so that it stays in front of it.
    m_Window = CreateWindowExA(kExtendedStyle, kSetupWindowClass, caption.c_str(), kStyle, left,
                               top, width, height, owner, nullptr, ModuleInstance(), this);
    if (m_Window == nullptr) throw WindowFailure("creating the dialog window");
    const ScreenContext screen;
    m_Font = FittingFont(screen.Get());
    if (m_Font == nullptr) m_Font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    std::string_view lastFrameWithOptions;
    for (const LayoutElement& element : kSetupLayout) {
      // Option buttons are exclusive within their own frame only: each group
      // starts a new WS_GROUP, and so does every other control.
      const bool startsGroup =
          element.kind != ElementKind::kOptionButton || element.container != lastFrameWithOptions;
      if (element.kind == ElementKind::kOptionButton) lastFrameWithOptions = element.container;
      CreateControl(element, startsGroup);
    }
    // Loading ends with the window kept above all windows that are not topmost.
    SetWindowPos(m_Window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }

  void CreateControl(const LayoutElement& element, bool startsGroup) {
    const TwipsRectangle place = ClientRectangle(element);
    DWORD style = WS_CHILD | WS_VISIBLE | (startsGroup ? WS_GROUP : 0);
    DWORD extendedStyle = 0;
    const char* windowClass = "BUTTON";
    std::string text(m_Form.Caption(element));
    int height = TwipsToPixels(place.height);
    const bool captionLeft = element.alignment == TextAlignment::kRight;
    switch (element.kind) {
      case ElementKind::kPicture:
        windowClass = kLogoWindowClass;
        break;
      case ElementKind::kLabel:
        windowClass = "STATIC";
        style |= SS_NOPREFIX | (element.alignment == TextAlignment::kRight    ? SS_RIGHT
                                : element.alignment == TextAlignment::kCentre ? SS_CENTER
                                                                              : SS_LEFT);
        break;
      case ElementKind::kDropDownList:
        windowClass = "COMBOBOX";
        style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        height = height * (kPortListRows + 1);  // the closed box plus its open list
        break;
      case ElementKind::kFrame:
        style |= BS_GROUPBOX;
        break;
      case ElementKind::kNumberBox:
        windowClass = "EDIT";
        style |= ES_AUTOHSCROLL | WS_TABSTOP;
        extendedStyle = WS_EX_CLIENTEDGE;
        text = *m_Form.NumberBoxText(element.name);
        break;
      case ElementKind::kCheckBox:
        style |= BS_AUTOCHECKBOX | WS_TABSTOP | (captionLeft ? BS_LEFTTEXT : 0);
        break;
      case ElementKind::kOptionButton:
        style |= BS_AUTORADIOBUTTON | (captionLeft ? BS_LEFTTEXT : 0);
        if (*m_Form.ChoiceValue(element.name)) style |= WS_TABSTOP;
        break;
      case ElementKind::kButton:
        style |= BS_PUSHBUTTON | WS_TABSTOP;  // never BS_DEFPUSHBUTTON: Enter does not press OK
        break;
    }
    const HWND control = CreateWindowExW(
        extendedStyle, Widen(windowClass).c_str(), Widen(text).c_str(), style,
        TwipsToPixels(place.left), TwipsToPixels(place.top), TwipsToPixels(place.width), height,
        m_Window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(element))),
        ModuleInstance(), nullptr);
    if (control == nullptr) throw WindowFailure("creating " + std::string(element.name));
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_Font), FALSE);
    FillControl(element, control);
  }

  void FillControl(const LayoutElement& element, HWND control) {
    switch (element.kind) {
      case ElementKind::kDropDownList: {
        for (std::string_view entry : kPortEntries) {
          SendMessageA(control, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(std::string(entry).c_str()));
        }
        const std::optional<int>& port = m_Form.Fields().lbPort;
        SendMessageA(control, CB_SETCURSEL, port ? *port : -1, 0);
        // The closed box keeps the height of the layout table.
        const int itemHeight = TwipsToPixels(element.height) - 6;
        SendMessageA(control, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), itemHeight);
        break;
      }
      case ElementKind::kNumberBox:
        SetPropA(control, kOriginalProcedureProperty,
                 reinterpret_cast<HANDLE>(SetWindowLongPtrA(
                     control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NumberBoxProcedure))));
        break;
      case ElementKind::kCheckBox:
      case ElementKind::kOptionButton:
        SendMessageA(control, BM_SETCHECK,
                     *m_Form.ChoiceValue(element.name) ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
      default:
        break;
    }
  }

  const LayoutElement* ElementOf(int controlId) const {
    if (controlId == IDCANCEL) return FindLayoutElement("cmdCancel");
    const int index = controlId - kFirstControlId;
    if (index < 0 || index >= static_cast<int>(kSetupLayout.size())) return nullptr;
    return &kSetupLayout[index];
  }

  void Command(int controlId, int notification) {
    const LayoutElement* element = ElementOf(controlId);
    if (element == nullptr || notification != BN_CLICKED) return;  // IDOK from Enter included
    if (element->name == "cmdCancel") Close();
    if (element->name == "cmdOK") Accept();
  }

  // Control values back into the form, then all seventeen writes.
  void Accept() {
    for (const LayoutElement& element : kSetupLayout) {
      const HWND control = GetDlgItem(m_Window, ControlId(element));
      if (std::string* text = m_Form.NumberBoxText(element.name)) {
        const int length = GetWindowTextLengthW(control);
        std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
        GetWindowTextW(control, buffer.data(), length + 1);
        *text = Narrow(buffer.data());
      } else if (bool* value = m_Form.ChoiceValue(element.name)) {
        *value = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
      } else if (element.kind == ElementKind::kDropDownList) {
        const LRESULT selected = SendMessageA(control, CB_GETCURSEL, 0, 0);
        m_Form.Fields().lbPort =
            selected == CB_ERR ? std::nullopt : std::optional<int>(static_cast<int>(selected));
      }
    }
    m_Form.Save();
    m_Saved = true;
    Close();
  }

  void Close() {
    ShowWindow(m_Window, SW_HIDE);
    m_Done = true;
  }

  void ReportStoreFailures(HWND owner) const {
    const std::string message = DescribeStoreFailures(m_Form.LastStoreFailures());
    if (message.empty()) return;
    const std::string title(kSetupCaption);
    MessageBoxW(owner, Widen(message).c_str(), Widen(title).c_str(),
                MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
  }

  SetupForm& m_Form;
  HWND m_Window = nullptr;
  HFONT m_Font = nullptr;
  bool m_Done = false;
  bool m_Saved = false;
};

}  // namespace

void DialogPresenter::ShowModal(SetupForm& form) {
  SetupWindow window(form);
  window.Run();
}

}  // namespace kavrel::win32
