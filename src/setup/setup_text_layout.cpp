#include "setup/setup_text_layout.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kavrel {
namespace {

// Elements whose tops differ by less than this stand side by side.
constexpr int kSideBySideTwips = 100;
constexpr int kTwipsPerTextLine = 240;
constexpr int kWrapIndent = 2;
constexpr std::string_view kUnusedNumberBox = "txtMinStep";
constexpr const char* kUnusedCaption = "(unused)";

const LayoutElement& TopLevelElement(const LayoutElement& element) {
  const LayoutElement* current = &element;
  while (const LayoutElement* container = FindLayoutElement(current->container)) {
    current = container;
  }
  return *current;
}

int InputWidth(const LayoutElement& element) {
  switch (element.kind) {
    case ElementKind::kNumberBox:
      return kTextNumberBoxWidth;
    case ElementKind::kDropDownList:
      return kTextPortListWidth;
    case ElementKind::kButton:
      return static_cast<int>(PlainCaption(element.caption).size()) + 4;
    default:
      return 3;  // "[x]" or "(*)"
  }
}

std::string Padded(std::string text, int width) {
  if (static_cast<int>(text.size()) < width) text.resize(width, ' ');
  return text;
}

class Arranger {
 public:
  TextLayout Run() {
    for (const LayoutElement& element : kSetupLayout) Place(element);
    TextLayout layout;
    layout.cells = std::move(m_Cells);
    layout.columns = 2 * kTextColumnWidth + kTextColumnGap;
    for (const Cursor& cursor : m_Columns) {
      layout.rows = std::max(layout.rows, cursor.row + cursor.lineRows);
    }
    return layout;
  }

 private:
  struct Cursor {
    int row = -1;  // the current line; -1 before the first
    int x = 0;
    int lineRows = 1;
    const LayoutElement* last = nullptr;
    // The frame whose option buttons share the current line.
    std::string_view optionFrame;
  };

  void Place(const LayoutElement& element) {
    const TwipsRectangle topLevel = ClientRectangle(TopLevelElement(element));
    m_Current = &m_Columns[topLevel.left >= kClientWidthTwips / 2 ? 1 : 0];
    m_ColumnOffset = m_Current == &m_Columns[1] ? kTextColumnWidth + kTextColumnGap : 0;
    switch (element.kind) {
      case ElementKind::kPicture:
        return;  // a terminal shows no picture
      case ElementKind::kFrame:
        PlaceFrame(element);
        return;
      case ElementKind::kLabel:
        PlaceLabel(element);
        return;
      case ElementKind::kCheckBox:
      case ElementKind::kOptionButton:
        PlaceChoice(element);
        return;
      default:
        StartUnlessBeside(element);
        Put({Input(element)});
        // The driver keeps "Min Step" in the store and uses it nowhere.
        if (element.name == kUnusedNumberBox) Put({Static(element, kUnusedCaption)});
        return;
    }
  }

  void PlaceFrame(const LayoutElement& element) {
    NewLine();
    if (element.container.empty()) {
      std::string heading = "-- " + std::string(element.caption) + " ";
      heading.resize(kTextColumnWidth, '-');
      Put({Static(element, heading)});
      NewLine();
      return;
    }
    // A frame in a frame holds an option group: its caption leads the line.
    Put({Static(element, std::string(element.caption) + ":")});
    m_Current->optionFrame = element.name;
  }

  void PlaceLabel(const LayoutElement& element) {
    const bool beside = StartUnlessBeside(element);
    if (element.caption.empty()) {
      TextCell cell = Static(element, "");
      cell.width = kTextColumnWidth - m_Current->x;
      cell.rows = std::max(1, (element.height + kTwipsPerTextLine / 2) / kTwipsPerTextLine);
      Put({cell});
      return;
    }
    const std::string caption(element.caption);
    Put({Static(element, beside ? caption : Padded(caption, kTextLabelWidth))});
  }

  void PlaceChoice(const LayoutElement& element) {
    const bool inGroup = element.kind == ElementKind::kOptionButton && m_Current->last != nullptr &&
                         m_Current->optionFrame == element.container;
    if (!inGroup) StartUnlessBeside(element);
    if (element.kind == ElementKind::kOptionButton) m_Current->optionFrame = element.container;
    const std::string caption(element.caption);
    const bool captionLeft = element.alignment == TextAlignment::kRight;
    // A check box with its caption at the left lines up with the number boxes.
    const bool alignWithBoxes = element.kind == ElementKind::kCheckBox && m_Current->x == 0;
    if (captionLeft) {
      Put({Static(element, alignWithBoxes ? Padded(caption, kTextLabelWidth) : caption),
           Input(element)});
    } else {
      Put({Input(element), Static(element, caption)});
    }
  }

  // Starts a new line unless the element stands beside the last one placed;
  // returns whether it does.
  bool StartUnlessBeside(const LayoutElement& element) {
    const LayoutElement* last = m_Current->last;
    const bool beside =
        last != nullptr && last->container == element.container &&
        std::abs(ClientRectangle(*last).top - ClientRectangle(element).top) < kSideBySideTwips;
    if (!beside) NewLine();
    return beside;
  }

  void NewLine() {
    Cursor& cursor = *m_Current;
    const bool lineEmpty = cursor.row >= 0 && cursor.x == 0 && cursor.last == nullptr;
    if (lineEmpty) return;
    cursor.row = cursor.row < 0 ? 0 : cursor.row + cursor.lineRows;
    cursor.x = 0;
    cursor.lineRows = 1;
    cursor.last = nullptr;
    cursor.optionFrame = {};
  }

  // Puts cells next to each other, wrapping them together onto the next line
  // when they do not fit the column.
  void Put(std::vector<TextCell> cells) {
    Cursor& cursor = *m_Current;
    if (cursor.row < 0) NewLine();
    // An input follows its label closely; a caption-and-box pair stands apart.
    const int gap = cursor.x == 0 ? 0 : (cells.size() == 1 && cells.front().isInput ? 1 : 2);
    int width = gap + static_cast<int>(cells.size()) - 1;
    for (const TextCell& cell : cells) width += cell.width;
    int x = cursor.x + gap;
    if (cursor.x > 0 && cursor.x + width > kTextColumnWidth) {
      cursor.row += cursor.lineRows;
      cursor.lineRows = 1;
      x = kWrapIndent;
    }
    for (TextCell& cell : cells) {
      cell.row = cursor.row;
      cell.column = m_ColumnOffset + x;
      x += cell.width + 1;
      cursor.lineRows = std::max(cursor.lineRows, cell.rows);
      cursor.last = cell.element;
      m_Cells.push_back(std::move(cell));
    }
    cursor.x = x - 1;
  }

  static TextCell Static(const LayoutElement& element, std::string text) {
    TextCell cell;
    cell.element = &element;
    cell.width = static_cast<int>(text.size());
    cell.text = std::move(text);
    return cell;
  }

  static TextCell Input(const LayoutElement& element) {
    TextCell cell;
    cell.element = &element;
    cell.isInput = true;
    cell.width = InputWidth(element);
    return cell;
  }

  std::array<Cursor, 2> m_Columns;
  Cursor* m_Current = &m_Columns[0];
  int m_ColumnOffset = 0;
  std::vector<TextCell> m_Cells;
};

}  // namespace

TextLayout ArrangeSetupInText() { return Arranger().Run(); }

}  // namespace kavrel
