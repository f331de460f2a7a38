// The setup form arranged in character cells, for front ends that draw text
// (the terminal form). It follows the layout table: elements of the dialog's
// left half go to the left column and the others to the right one, in the
// table's order; a frame becomes a heading (or, when it sits in another frame,
// a caption before its option buttons); elements that stand side by side in
// the table share a line; the buttons of an option group share a line.
#pragma once

#include <string>
#include <vector>

#include "setup/setup_layout.h"

namespace kavrel {

struct TextCell {
  // The element the cell shows; for an input it is the field to draw and focus.
  const LayoutElement* element = nullptr;
  bool isInput = false;
  int row = 0;
  int column = 0;
  int width = 0;
  // Lines the cell takes (labels whose text the form sets may wrap).
  int rows = 1;
  // Fixed text of a static cell; empty when the form supplies it (Caption).
  std::string text;
};

struct TextLayout {
  std::vector<TextCell> cells;
  int rows = 0;
  int columns = 0;
};

inline constexpr int kTextColumnWidth = 38;
inline constexpr int kTextColumnGap = 3;
inline constexpr int kTextLabelWidth = 17;
// Width of an input cell by kind: "[12345678]", "[x]", "(*)", "< COM1 >".
inline constexpr int kTextNumberBoxWidth = 10;
inline constexpr int kTextPortListWidth = 8;

// The whole form below a title line; the focusable cells come in the table's
// order, which is also the order of Tab.
TextLayout ArrangeSetupInText();

}  // namespace kavrel
