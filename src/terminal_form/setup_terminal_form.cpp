#include "terminal_form/setup_terminal_form.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/errors.h"
#include "settings/entry_rules.h"
#include "setup/number_box_filter.h"
#include "setup/setup_form.h"
#include "setup/setup_text_layout.h"
#include "terminal_form/device_choice_field.h"

namespace kavrel {
namespace {

constexpr int kEscapeKey = 27;
constexpr int kInterruptKey = 3;  // Ctrl+C arrives as a key in raw mode
constexpr int kDeleteKey = 127;   // what most terminals send for Backspace
constexpr int kEscapeDelayMs = 25;
constexpr int kTitleRows = 2;
constexpr int kFooterRows = 2;
constexpr int kDeviceRows = 2;
constexpr std::size_t kDeviceStop = static_cast<std::size_t>(-1);
// The device line's field, focused and drawn like the layout's inputs.
constexpr LayoutElement kDeviceElement{"lbDevice", ElementKind::kDropDownList, "", 0, 0, 0, 0, ""};
constexpr const char* kHelpText =
    "Tab/arrows move  Space ticks/selects  Enter presses  Esc cancels";

DriverError TerminalFailure(const std::string& reason) {
  return DriverError(errors::kSetupFailure, errors::kComponentSource,
                     "The setup form cannot be shown on this terminal: " + reason);
}

// The ncurses screen on standard input and output, from creation to end.
class TerminalScreen {
 public:
  TerminalScreen() {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
      throw TerminalFailure("standard input and output must be a terminal.");
    }
    m_Screen = newterm(nullptr, stdout, stdin);
    if (m_Screen == nullptr) {
      const char* type = std::getenv("TERM");
      throw TerminalFailure("the terminal type \"" + std::string(type ? type : "") +
                            "\" is unknown; set TERM (for example TERM=xterm).");
    }
    set_term(m_Screen);
    raw();
    noecho();
    keypad(stdscr, TRUE);
    set_escdelay(kEscapeDelayMs);
  }
  ~TerminalScreen() {
    endwin();
    delscreen(m_Screen);
  }
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

 private:
  SCREEN* m_Screen = nullptr;
};

// Splits `text` at blanks into at most `rows` lines of at most `width`.
std::vector<std::string> WrapText(std::string_view text, int width, int rows) {
  std::vector<std::string> lines(1);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    std::string& line = lines.back();
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      lines.emplace_back(word);
    } else {
      line += (line.empty() ? "" : " ") + std::string(word);
    }
  }
  if (static_cast<int>(lines.size()) > rows) lines.resize(rows);
  return lines;
}

class TerminalForm {
 public:
  TerminalForm(SetupForm& form, DeviceChoiceField* device)
      : m_Form(form), m_Layout(ArrangeSetupInText()), m_Device(device) {
    for (std::size_t index = 0; index < m_Layout.cells.size(); ++index) {
      if (!m_Layout.cells[index].isInput) continue;
      m_Focusable.push_back(index);
      // The device belongs to the port, so Tab goes there next.
      if (m_Device && m_Layout.cells[index].element->name == "lbPort") {
        m_Focusable.push_back(kDeviceStop);
      }
    }
    if (m_Device) {
      m_Device->SelectPort(m_Form.Fields().lbPort);
      m_DeviceCell = {&kDeviceElement, true, m_Layout.rows + 1, kTextLabelWidth, 0, 1, ""};
    }
  }

  // True when the user pressed OK.
  bool Run() {
    for (;;) {
      Draw();
      const int key = getch();
      if (const std::optional<bool> result = Handle(key)) return *result;
    }
  }

  void ShowMessage(const std::string& message) {
    erase();
    int row = 0;
    std::string_view rest = message;
    while (!rest.empty() && row < LINES - 2) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      // Long lines wrap at blanks; shorter ones keep their indentation.
      const std::vector<std::string> lines = static_cast<int>(line.size()) <= COLS
                                                 ? std::vector<std::string>{std::string(line)}
                                                 : WrapText(line, COLS, LINES - 2 - row);
      for (const std::string& part : lines) mvaddnstr(row++, 0, part.c_str(), COLS);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    mvaddstr(row + 1, 0, "Press any key.");
    refresh();
    getch();
  }

 private:
  const TextCell& Focused() const {
    const std::size_t stop = m_Focusable[m_FocusIndex];
    return stop == kDeviceStop ? m_DeviceCell : m_Layout.cells[stop];
  }

  void SetPort(std::optional<int> lbPort) {
    m_Form.Fields().lbPort = lbPort;
    if (m_Device) m_Device->SelectPort(lbPort);
  }

  // The result when the key ends the form: true for OK, false for Cancel.
  std::optional<bool> Handle(int key) {
    if (key == kEscapeKey) return HandleEscape();
    if (key == kInterruptKey) return false;
    const LayoutElement& element = *Focused().element;
    switch (key) {
      case '\t':
      case KEY_DOWN:
      case KEY_RIGHT:
        MoveFocus(1);
        return std::nullopt;
      case KEY_BTAB:
      case KEY_UP:
      case KEY_LEFT:
        MoveFocus(-1);
        return std::nullopt;
      case ' ':
        return Activate(element);
      case '\n':
      case '\r':
      case KEY_ENTER:
        // OK is no default button: Enter never presses it, only Cancel.
        if (element.kind == ElementKind::kButton && element.name == "cmdCancel") return false;
        break;
      default:
        break;
    }
    if (element.kind == ElementKind::kNumberBox) Type(element, key);
    if (&element != &kDeviceElement && element.kind == ElementKind::kDropDownList && key >= '1' &&
        key <= '8') {
      SetPort(key - '1');
    }
    return std::nullopt;
  }

  // Esc alone cancels; Esc followed at once by a letter is Alt+letter.
  std::optional<bool> HandleEscape() {
    nodelay(stdscr, TRUE);
    const int next = getch();
    nodelay(stdscr, FALSE);
    if (next == 'o' || next == 'O') return true;
    return false;
  }

  std::optional<bool> Activate(const LayoutElement& element) {
    SetupFields& fields = m_Form.Fields();
    switch (element.kind) {
      case ElementKind::kCheckBox: {
        bool* value = m_Form.ChoiceValue(element.name);
        *value = !*value;
        break;
      }
      case ElementKind::kOptionButton:
        m_Form.SelectOption(element.name);
        break;
      case ElementKind::kDropDownList:
        if (&element == &kDeviceElement) {
          m_Device->Next();
        } else {
          SetPort(fields.lbPort ? (*fields.lbPort + 1) % static_cast<int>(kPortEntries.size()) : 0);
        }
        break;
      case ElementKind::kButton:
        return element.name == "cmdOK";
      default:
        break;
    }
    return std::nullopt;
  }

  void Type(const LayoutElement& element, int key) {
    if (key == KEY_BACKSPACE || key == kDeleteKey) key = kBackspaceCode;
    if (key == KEY_ENTER) key = kCarriageReturnCode;
    const std::optional<int> passed = FilterNumberBoxCharacter(key);
    if (!passed) return;
    std::string& text = *m_Form.NumberBoxText(element.name);
    if (*passed == kBackspaceCode) {
      if (!text.empty()) text.pop_back();
    } else if (*passed != kCarriageReturnCode) {  // a single-line box ignores Enter
      text += static_cast<char>(*passed);
    }
  }

  void MoveFocus(int step) {
    const int count = static_cast<int>(m_Focusable.size());
    m_FocusIndex = (m_FocusIndex + step + count) % count;
  }

  void Draw() {
    erase();
    const int deviceRows = m_Device ? kDeviceRows : 0;
    const int neededRows = kTitleRows + m_Layout.rows + deviceRows + kFooterRows;
    if (LINES < neededRows || COLS < m_Layout.columns) {
      const std::string message = "Enlarge the terminal to " + std::to_string(m_Layout.columns) +
                                  " x " + std::to_string(neededRows) +
                                  " for the setup form (Esc cancels).";
      mvaddnstr(0, 0, message.c_str(), COLS);
      refresh();
      return;
    }
    m_Left = (COLS - m_Layout.columns) / 2;
    const std::string title(kSetupCaption);
    attron(A_BOLD);
    mvaddstr(0, m_Left + (m_Layout.columns - static_cast<int>(title.size())) / 2, title.c_str());
    attroff(A_BOLD);
    for (const TextCell& cell : m_Layout.cells) DrawCell(cell, cell.element == Focused().element);
    if (m_Device) DrawDevice();
    mvaddstr(kTitleRows + m_Layout.rows + deviceRows + 1, m_Left, kHelpText);
    PlaceCursor();
    refresh();
  }

  void DrawDevice() {
    const int row = kTitleRows + m_DeviceCell.row;
    mvaddstr(row, m_Left, m_Device->Label().c_str());
    DrawCell(m_DeviceCell, &Focused() == &m_DeviceCell);
    const std::string line = m_Device->InEffectLine();
    mvaddnstr(row + 1, m_Left + kTextLabelWidth, line.c_str(), COLS - m_Left - kTextLabelWidth);
  }

  void DrawCell(const TextCell& cell, bool focused) {
    const int row = kTitleRows + cell.row;
    const int column = m_Left + cell.column;
    if (!cell.isInput) {
      if (!cell.text.empty()) {
        // The caption of the focused check box or option button stands out too.
        if (focused) attron(A_BOLD);
        mvaddstr(row, column, cell.text.c_str());
        if (focused) attroff(A_BOLD);
        return;
      }
      const auto lines = WrapText(m_Form.Caption(*cell.element), cell.width, cell.rows);
      for (std::size_t line = 0; line < lines.size(); ++line) {
        mvaddstr(row + static_cast<int>(line), column, lines[line].c_str());
      }
      return;
    }
    if (focused) attron(A_REVERSE);
    mvaddstr(row, column, InputText(*cell.element).c_str());
    if (focused) attroff(A_REVERSE);
  }

  std::string InputText(const LayoutElement& element) {
    switch (element.kind) {
      case ElementKind::kNumberBox: {
        const std::string& text = *m_Form.NumberBoxText(element.name);
        const std::size_t visible = kTextNumberBoxWidth - 2;
        std::string shown = text.size() > visible ? text.substr(text.size() - visible) : text;
        shown.resize(visible, ' ');
        return "[" + shown + "]";
      }
      case ElementKind::kCheckBox:
        return *m_Form.ChoiceValue(element.name) ? "[x]" : "[ ]";
      case ElementKind::kOptionButton:
        return *m_Form.ChoiceValue(element.name) ? "(*)" : "( )";
      case ElementKind::kDropDownList: {
        if (&element == &kDeviceElement) return DeviceText();
        const std::optional<int>& port = m_Form.Fields().lbPort;
        return "< " + std::string(port ? kPortEntries[*port] : "    ") + " >";
      }
      default:
        return "[ " + PlainCaption(element.caption) + " ]";
    }
  }

  // "< name >", cut at the screen's edge.
  std::string DeviceText() const {
    const std::size_t room =
        static_cast<std::size_t>(std::max(8, COLS - m_Left - kTextLabelWidth - 4));
    std::string name = m_Device->Shown();
    if (name.size() > room) name = name.substr(0, room - 3) + "...";
    return "< " + name + " >";
  }

  void PlaceCursor() {
    const TextCell& cell = Focused();
    if (cell.element->kind != ElementKind::kNumberBox) {
      curs_set(0);
      return;
    }
    curs_set(1);
    const int length = static_cast<int>(m_Form.NumberBoxText(cell.element->name)->size());
    move(kTitleRows + cell.row,
         m_Left + cell.column + 1 + std::min(length, kTextNumberBoxWidth - 3));
  }

  SetupForm& m_Form;
  TextLayout m_Layout;
  std::vector<std::size_t> m_Focusable;
  int m_FocusIndex = 0;
  int m_Left = 0;
  DeviceChoiceField* m_Device = nullptr;
  TextCell m_DeviceCell;
};

}  // namespace

void TerminalSetupPresenter::ShowModal(SetupForm& form) {
  m_Saved = false;
  std::optional<DeviceChoiceField> device;
  if (m_DeviceChoices) device.emplace(*m_DeviceChoices);
  TerminalScreen screen;
  TerminalForm terminalForm(form, device ? &*device : nullptr);
  // The values are checked when OK is pressed: a refused form stores nothing
  // and comes back for correcting.
  for (;;) {
    if (!terminalForm.Run()) return;
    const std::vector<settings::SettingProblem> problems = form.CheckEntries();
    if (problems.empty()) break;
    terminalForm.ShowMessage("Nothing was stored; these values are refused:\n" +
                             settings::DescribeProblems(problems) +
                             "\nCorrect them and press OK again, or Esc to cancel.");
  }
  m_Saved = true;
  std::vector<StoreFailure> failures = form.Save();
  if (device) {
    try {
      device->Store();
    } catch (...) {
      failures.push_back({"port table", ToDriverError(std::current_exception())});
    }
  }
  if (!failures.empty()) terminalForm.ShowMessage(DescribeStoreFailures(failures));
}

SetupOutcome RunTerminalSetup(PlatformServices& services) {
  SetupForm form(services.CreateProfile());
  form.Load();
  TerminalSetupPresenter presenter(services.GetSerialDeviceChoices());
  presenter.ShowModal(form);
  return presenter.Saved() ? SetupOutcome::kSaved : SetupOutcome::kCancelled;
}

}  // namespace kavrel
