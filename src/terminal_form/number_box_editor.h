// Editing the text of one focused number box as terminal forms do (dialog,
// whiptail): focusing selects the whole text, so what is typed first
// replaces it, and Backspace or Delete clears it; Left, Right, Home and End
// end the selection and move the cursor; a text longer than the box scrolls
// so the cursor stays in view, with "<" or ">" where text is hidden. Only
// characters the number box filter passed reach Type.
#pragma once

#include <cstddef>
#include <string>

namespace kavrel {

// What the box shows: "[" or "<", the visible characters padded to the
// width, "]" or ">"; and where the cursor stands within the visible part.
struct NumberBoxView {
  std::string text;
  std::size_t cursorColumn = 0;
  bool selected = false;
};

class NumberBoxEditor {
 public:
  // Focuses `text`, shown `width` characters wide.
  NumberBoxEditor(std::string& text, std::size_t width);

  void Type(char character);
  void Backspace();
  void Delete();
  void Left();
  void Right();
  void Home();
  void End();

  NumberBoxView View() const;

 private:
  // Deletes the selection; true when there was one.
  bool ReplaceSelection();
  void FollowCursor();

  std::string& m_Text;
  std::size_t m_Width;
  std::size_t m_Cursor;
  std::size_t m_Scroll = 0;
  bool m_Selected = true;
};

// The view of a box without the focus: its text from the start.
NumberBoxView UnfocusedNumberBox(const std::string& text, std::size_t width);

}  // namespace kavrel
