#include "terminal_form/setup_terminal_form.h"

#include <curses.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "settings/entry_rules.h"
#include "setup/number_box_filter.h"
#include "setup/setup_form.h"
#include "setup/setup_text_layout.h"
#include "terminal_form/device_choice_field.h"
#include "terminal_form/number_box_editor.h"
#include "terminal_form/terminal_screen.h"

namespace kavrel {
namespace {

constexpr int kEscapeKey = 27;
constexpr int kInterruptKey = 3;  // Ctrl+C arrives as a key in raw mode
constexpr int kDeleteKey = 127;   // what most terminals send for Backspace
constexpr int kTitleRows = 2;
constexpr int kFooterRows = 2;
// The device's label and field, then what the port opens, wrapped in up to three lines.
constexpr int kDeviceRows = 4;
constexpr int kInEffectRows = 3;
constexpr std::size_t kNumberBoxVisible = kTextNumberBoxWidth - 2;
// The device line's field, focused and drawn like the layout's inputs.
constexpr LayoutElement kDeviceElement{"lbDevice", ElementKind::kDropDownList, "", 0, 0, 0, 0, ""};
constexpr const char* kHelpText =
    "Tab moves  Left/Right change  Space ticks  Enter presses a button  Esc cancels";
// Drawn in place of a refused box's brackets: "!45000   !".
constexpr char kRefusedMark = '!';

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

// One place Tab stops at: an input, the device line, or an option group,
// whose buttons Left and Right move between.
struct FocusStop {
  std::vector<std::size_t> cells;
  bool device = false;
};

// Tab goes down the left column, then down the right one, as the eye reads
// the form; an option group is one stop.
std::vector<FocusStop> FocusOrder(const TextLayout& layout, bool withDevice) {
  std::vector<std::size_t> inputs;
  for (std::size_t index = 0; index < layout.cells.size(); ++index) {
    if (layout.cells[index].isInput) inputs.push_back(index);
  }
  std::stable_sort(inputs.begin(), inputs.end(), [&layout](std::size_t a, std::size_t b) {
    const TextCell& first = layout.cells[a];
    const TextCell& second = layout.cells[b];
    const bool firstRight = first.column >= kTextColumnWidth;
    const bool secondRight = second.column >= kTextColumnWidth;
    if (firstRight != secondRight) return secondRight;
    if (first.row != second.row) return first.row < second.row;
    return first.column < second.column;
  });
  std::vector<FocusStop> stops;
  for (std::size_t index : inputs) {
    const LayoutElement& element = *layout.cells[index].element;
    if (element.kind == ElementKind::kOptionButton && !stops.empty()) {
      const LayoutElement& previous = *layout.cells[stops.back().cells.back()].element;
      if (previous.kind == ElementKind::kOptionButton && previous.container == element.container) {
        stops.back().cells.push_back(index);
        continue;
      }
    }
    stops.push_back({{index}});
    // The device belongs to the port, so Tab goes there next.
    if (withDevice && element.name == "lbPort") stops.push_back({{}, true});
  }
  return stops;
}

class TerminalForm {
 public:
  TerminalForm(SetupForm& form, TerminalScreen& screen, DeviceChoiceField* device)
      : m_Form(form), m_Screen(screen), m_Layout(ArrangeSetupInText()), m_Device(device) {
    m_Stops = FocusOrder(m_Layout, m_Device != nullptr);
    if (m_Device) {
      m_Device->SelectPort(m_Form.Fields().lbPort);
      m_DeviceCell = {&kDeviceElement, true, m_Layout.rows + 1, kTextLabelWidth, 0, 1, ""};
    }
    EnterStop();
  }

  // True when the user pressed OK.
  bool Run() {
    for (;;) {
      Draw();
      const int key = m_Screen.WaitForKey();
      if (const std::optional<bool> result = Handle(key)) return *result;
    }
  }

  // The values OK refused: their boxes are marked until they are changed,
  // a line names them, and the focus goes to the first of them.
  void MarkRefused(const std::vector<settings::SettingProblem>& problems) {
    m_Refused.clear();
    m_RefusedNames.clear();
    std::vector<std::string> elements;
    for (const settings::SettingProblem& problem : problems) {
      elements.emplace_back(ElementOfKey(problem.key));
      if (const std::string* text = m_Form.NumberBoxText(elements.back())) {
        m_Refused[elements.back()] = *text;
      }
      m_RefusedNames += (m_RefusedNames.empty() ? "" : ", ") + problem.key;
    }
    // The first refused field in Tab's order gets the focus.
    for (std::size_t stop = 0; stop < m_Stops.size(); ++stop) {
      for (std::size_t cell : m_Stops[stop].cells) {
        const std::string name(m_Layout.cells[cell].element->name);
        if (std::find(elements.begin(), elements.end(), name) != elements.end()) {
          m_StopIndex = stop;
          EnterStop();
          return;
        }
      }
    }
  }

  void ShowMessage(const std::string& message) {
    do {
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
      curs_set(0);
      refresh();
    } while (m_Screen.WaitForKey() == KEY_RESIZE);
  }

 private:
  const FocusStop& Stop() const { return m_Stops[m_StopIndex]; }

  const TextCell& Focused() const {
    return Stop().device ? m_DeviceCell : m_Layout.cells[Stop().cells[m_Member]];
  }

  // Focus arrives at the stop: a group at its selected button, a number box
  // with its text selected.
  void EnterStop() {
    m_Member = 0;
    m_Editor.reset();
    const FocusStop& stop = Stop();
    for (std::size_t member = 0; member < stop.cells.size(); ++member) {
      const LayoutElement& element = *m_Layout.cells[stop.cells[member]].element;
      if (element.kind == ElementKind::kOptionButton && *m_Form.ChoiceValue(element.name)) {
        m_Member = member;
      }
    }
    const LayoutElement& focused = *Focused().element;
    if (focused.kind == ElementKind::kNumberBox) {
      m_Editor.emplace(*m_Form.NumberBoxText(focused.name), kNumberBoxVisible);
    }
  }

  void MoveFocus(int step) {
    const int count = static_cast<int>(m_Stops.size());
    m_StopIndex = (m_StopIndex + step + count) % count;
    EnterStop();
  }

  void SetPort(std::optional<int> lbPort) {
    m_Form.Fields().lbPort = lbPort;
    if (m_Device) m_Device->SelectPort(lbPort);
  }

  void StepPort(int step) {
    const int count = static_cast<int>(kPortEntries.size());
    const std::optional<int>& port = m_Form.Fields().lbPort;
    SetPort(port ? (*port + step + count) % count : (step > 0 ? 0 : count - 1));
  }

  // Left and Right: a choice changes, a group's selection moves, a number
  // box's cursor moves; elsewhere the focus moves.
  void Change(const LayoutElement& element, int step) {
    if (m_Editor) {
      step > 0 ? m_Editor->Right() : m_Editor->Left();
      return;
    }
    if (&element == &kDeviceElement) {
      step > 0 ? m_Device->Next() : m_Device->Previous();
      return;
    }
    switch (element.kind) {
      case ElementKind::kDropDownList:
        StepPort(step);
        return;
      case ElementKind::kOptionButton: {
        const int last = static_cast<int>(Stop().cells.size()) - 1;
        m_Member = static_cast<std::size_t>(std::clamp(static_cast<int>(m_Member) + step, 0, last));
        m_Form.SelectOption(Focused().element->name);
        return;
      }
      default:
        MoveFocus(step);
        return;
    }
  }

  // The result when the key ends the form: true for OK, false for Cancel.
  std::optional<bool> Handle(int key) {
    if (key == kEscapeKey) return HandleEscape();
    if (key == kInterruptKey || key == ERR) return false;  // ERR: the terminal went away
    const LayoutElement& element = *Focused().element;
    switch (key) {
      case KEY_RESIZE:
        return std::nullopt;  // drawn anew by the loop
      case '\t':
      case KEY_DOWN:
        MoveFocus(1);
        return std::nullopt;
      case KEY_BTAB:
      case KEY_UP:
        MoveFocus(-1);
        return std::nullopt;
      case KEY_RIGHT:
        Change(element, 1);
        return std::nullopt;
      case KEY_LEFT:
        Change(element, -1);
        return std::nullopt;
      case ' ':
        return Activate(element);
      case '\n':
      case '\r':
      case KEY_ENTER:
        // A button presses; elsewhere Enter is no key of this form.
        if (element.kind == ElementKind::kButton) return element.name == "cmdOK";
        return std::nullopt;
      default:
        break;
    }
    if (m_Editor) Type(key);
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
          StepPort(1);
        }
        break;
      case ElementKind::kButton:
        return element.name == "cmdOK";
      default:
        break;
    }
    return std::nullopt;
  }

  void Type(int key) {
    switch (key) {
      case KEY_HOME:
        m_Editor->Home();
        return;
      case KEY_END:
        m_Editor->End();
        return;
      case KEY_DC:
        m_Editor->Delete();
        return;
      case KEY_BACKSPACE:
      case kDeleteKey:
        key = kBackspaceCode;
        break;
      default:
        break;
    }
    const std::optional<int> passed = FilterNumberBoxCharacter(key);
    if (!passed) return;
    if (*passed == kBackspaceCode) {
      m_Editor->Backspace();
    } else if (*passed != kCarriageReturnCode) {  // a single-line box ignores Enter
      m_Editor->Type(static_cast<char>(*passed));
    }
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
      curs_set(0);
      refresh();
      return;
    }
    m_Left = (COLS - m_Layout.columns) / 2;
    const std::string title(kSetupCaption);
    attron(A_BOLD);
    mvaddstr(0, m_Left + (m_Layout.columns - static_cast<int>(title.size())) / 2, title.c_str());
    attroff(A_BOLD);
    for (const TextCell& cell : m_Layout.cells) DrawCell(cell, &cell == &Focused());
    if (m_Device) DrawDevice();
    if (!m_RefusedNames.empty()) {
      const std::string refused =
          "Refused at OK (marked " + std::string(2, kRefusedMark) + "): " + m_RefusedNames;
      attron(A_BOLD);
      // On the blank row between the form and the device line (or the help).
      mvaddnstr(kTitleRows + m_Layout.rows, m_Left, refused.c_str(), COLS - m_Left);
      attroff(A_BOLD);
    }
    mvaddstr(kTitleRows + m_Layout.rows + deviceRows + 1, m_Left, kHelpText);
    PlaceCursor();
    refresh();
  }

  void DrawDevice() {
    const int row = kTitleRows + m_DeviceCell.row;
    mvaddstr(row, m_Left, m_Device->Label().c_str());
    DrawCell(m_DeviceCell, &Focused() == &m_DeviceCell);
    const int width = COLS - m_Left - kTextLabelWidth;
    const std::vector<std::string> lines = WrapText(m_Device->InEffectLine(), width, kInEffectRows);
    for (std::size_t line = 0; line < lines.size(); ++line) {
      mvaddnstr(row + 1 + static_cast<int>(line), m_Left + kTextLabelWidth, lines[line].c_str(),
                width);
    }
  }

  void DrawCell(const TextCell& cell, bool focused) {
    const int row = kTitleRows + cell.row;
    const int column = m_Left + cell.column;
    if (!cell.isInput) {
      if (!cell.text.empty()) {
        // The caption of the focused check box or option button stands out too.
        const bool captionFocused = cell.element == Focused().element;
        if (captionFocused) attron(A_BOLD);
        mvaddstr(row, column, cell.text.c_str());
        if (captionFocused) attroff(A_BOLD);
        return;
      }
      const auto lines = WrapText(m_Form.Caption(*cell.element), cell.width, cell.rows);
      for (std::size_t line = 0; line < lines.size(); ++line) {
        mvaddstr(row + static_cast<int>(line), column, lines[line].c_str());
      }
      return;
    }
    if (focused && m_Editor) {
      // The box's frame stands out; a selected text is shown in reverse.
      NumberBoxView view = m_Editor->View();
      MarkIfRefused(*cell.element, view.text);
      attron(A_BOLD);
      mvaddstr(row, column, view.text.substr(0, 1).c_str());
      mvaddstr(row, column + static_cast<int>(view.text.size()) - 1,
               view.text.substr(view.text.size() - 1).c_str());
      attroff(A_BOLD);
      attron(view.selected ? A_REVERSE : A_UNDERLINE);
      mvaddstr(row, column + 1, view.text.substr(1, view.text.size() - 2).c_str());
      attroff(view.selected ? A_REVERSE : A_UNDERLINE);
      return;
    }
    std::string text = InputText(*cell.element);
    const bool refused = MarkIfRefused(*cell.element, text);
    const attr_t look = (focused ? A_REVERSE : 0) | (refused ? A_BOLD : 0);
    if (look) attron(look);
    mvaddstr(row, column, text.c_str());
    if (look) attroff(look);
  }

  // A box still holding the text OK refused gets the mark for its brackets
  // (the scroll marks "<" and ">" stay).
  bool MarkIfRefused(const LayoutElement& element, std::string& boxText) const {
    const auto found = m_Refused.find(std::string(element.name));
    if (found == m_Refused.end() || *m_Form.NumberBoxText(element.name) != found->second) {
      return false;
    }
    if (boxText.front() == '[') boxText.front() = kRefusedMark;
    if (boxText.back() == ']') boxText.back() = kRefusedMark;
    return true;
  }

  std::string InputText(const LayoutElement& element) {
    switch (element.kind) {
      case ElementKind::kNumberBox:
        return UnfocusedNumberBox(*m_Form.NumberBoxText(element.name), kNumberBoxVisible).text;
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
    if (!m_Editor) {
      curs_set(0);
      return;
    }
    const TextCell& cell = Focused();
    curs_set(1);
    move(kTitleRows + cell.row,
         m_Left + cell.column + 1 + static_cast<int>(m_Editor->View().cursorColumn));
  }

  SetupForm& m_Form;
  TerminalScreen& m_Screen;
  TextLayout m_Layout;
  std::vector<FocusStop> m_Stops;
  std::size_t m_StopIndex = 0;
  // The focused button within an option group.
  std::size_t m_Member = 0;
  // The focused number box's editing state.
  std::optional<NumberBoxEditor> m_Editor;
  int m_Left = 0;
  DeviceChoiceField* m_Device = nullptr;
  TextCell m_DeviceCell;
  // Refused boxes by element, with the text OK refused.
  std::map<std::string, std::string> m_Refused;
  std::string m_RefusedNames;
};

}  // namespace

void TerminalSetupPresenter::ShowModal(SetupForm& form) {
  m_Saved = false;
  std::optional<DeviceChoiceField> device;
  if (m_DeviceChoices) device.emplace(*m_DeviceChoices);
  TerminalScreen screen;
  TerminalForm terminalForm(form, screen, device ? &*device : nullptr);
  // The values are checked when OK is pressed: a refused form stores nothing
  // and comes back for correcting.
  for (;;) {
    if (!terminalForm.Run()) return;
    const std::vector<settings::SettingProblem> problems = form.CheckEntries();
    if (problems.empty()) break;
    terminalForm.ShowMessage("Nothing was stored; these values are refused:\n" +
                             settings::DescribeProblems(problems) +
                             "\nCorrect them (marked !...! in the form) and press OK again, or "
                             "Esc to cancel.");
    terminalForm.MarkRefused(problems);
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
