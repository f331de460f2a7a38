#include "terminal_form/number_box_editor.h"

#include <algorithm>

namespace kavrel {
namespace {

NumberBoxView Show(const std::string& text, std::size_t scroll, std::size_t width) {
  std::string visible = text.substr(std::min(scroll, text.size()), width);
  visible.resize(width, ' ');
  NumberBoxView view;
  view.text = (scroll > 0 ? "<" : "[") + visible + (text.size() > scroll + width ? ">" : "]");
  return view;
}

}  // namespace

NumberBoxEditor::NumberBoxEditor(std::string& text, std::size_t width)
    : m_Text(text), m_Width(std::max<std::size_t>(width, 1)), m_Cursor(text.size()) {
  m_Selected = !m_Text.empty();
  FollowCursor();
}

bool NumberBoxEditor::ReplaceSelection() {
  if (!m_Selected) return false;
  m_Selected = false;
  m_Text.clear();
  m_Cursor = 0;
  return true;
}

void NumberBoxEditor::Type(char character) {
  ReplaceSelection();
  m_Text.insert(m_Cursor, 1, character);
  ++m_Cursor;
  FollowCursor();
}

void NumberBoxEditor::Backspace() {
  if (!ReplaceSelection() && m_Cursor > 0) m_Text.erase(--m_Cursor, 1);
  FollowCursor();
}

void NumberBoxEditor::Delete() {
  if (!ReplaceSelection() && m_Cursor < m_Text.size()) m_Text.erase(m_Cursor, 1);
  FollowCursor();
}

// A selection ends where the arrow points, as in a text field.
void NumberBoxEditor::Left() {
  if (m_Selected) {
    m_Selected = false;
    m_Cursor = 0;
  } else if (m_Cursor > 0) {
    --m_Cursor;
  }
  FollowCursor();
}

void NumberBoxEditor::Right() {
  m_Selected = false;
  if (m_Cursor < m_Text.size()) ++m_Cursor;
  FollowCursor();
}

void NumberBoxEditor::Home() {
  m_Selected = false;
  m_Cursor = 0;
  FollowCursor();
}

void NumberBoxEditor::End() {
  m_Selected = false;
  m_Cursor = m_Text.size();
  FollowCursor();
}

// The cursor may stand after the last character, which takes a cell too.
void NumberBoxEditor::FollowCursor() {
  if (m_Cursor < m_Scroll) m_Scroll = m_Cursor;
  if (m_Cursor >= m_Scroll + m_Width) m_Scroll = m_Cursor - m_Width + 1;
  // A selected text shows from its start, the way it reads.
  if (m_Selected) m_Scroll = 0;
}

NumberBoxView NumberBoxEditor::View() const {
  NumberBoxView view = Show(m_Text, m_Scroll, m_Width);
  view.cursorColumn = std::min(m_Cursor - m_Scroll, m_Width);
  view.selected = m_Selected;
  return view;
}

NumberBoxView UnfocusedNumberBox(const std::string& text, std::size_t width) {
  return Show(text, 0, width);
}

}  // namespace kavrel
