// Editing a focused number box: the selection on arrival, the cursor keys
// and the scrolling of a text longer than the box.
#include "terminal_form/number_box_editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace kavrel {
namespace {

using Edit = std::function<void(NumberBoxEditor&)>;

struct EditCase {
  const char* name;
  std::string text;
  std::vector<Edit> edits;
  std::string textAfter;
  std::string shown;  // the box as drawn, 4 characters wide
  std::size_t cursorColumn;
};

void PrintTo(const EditCase& edit, std::ostream* out) { *out << edit.name; }

Edit Typed(char character) {
  return [character](NumberBoxEditor& editor) { editor.Type(character); };
}
const Edit kBackspace = [](NumberBoxEditor& editor) { editor.Backspace(); };
const Edit kDelete = [](NumberBoxEditor& editor) { editor.Delete(); };
const Edit kLeft = [](NumberBoxEditor& editor) { editor.Left(); };
const Edit kRight = [](NumberBoxEditor& editor) { editor.Right(); };
const Edit kHome = [](NumberBoxEditor& editor) { editor.Home(); };
const Edit kEnd = [](NumberBoxEditor& editor) { editor.End(); };

class NumberBoxEditorTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(NumberBoxEditorTest, EditsAndShowsTheText) {
  std::string text = GetParam().text;
  NumberBoxEditor editor(text, 4);
  for (const Edit& edit : GetParam().edits) edit(editor);
  EXPECT_EQ(text, GetParam().textAfter);
  EXPECT_EQ(editor.View().text, GetParam().shown);
  EXPECT_EQ(editor.View().cursorColumn, GetParam().cursorColumn);
}

INSTANTIATE_TEST_SUITE_P(
    TerminalForm, NumberBoxEditorTest,
    ::testing::Values(
        EditCase{"ArrivalSelectsAll", "100", {}, "100", "[100 ]", 3},
        EditCase{
            "TypingReplacesTheSelection", "10000", {Typed('7'), Typed('5')}, "75", "[75  ]", 2},
        EditCase{"BackspaceClearsTheSelection", "10000", {kBackspace}, "", "[    ]", 0},
        EditCase{"DeleteClearsTheSelection", "10000", {kDelete}, "", "[    ]", 0},
        EditCase{"RightKeepsTheTextAndAppends", "12", {kRight, Typed('3')}, "123", "[123 ]", 3},
        EditCase{"LeftGoesToTheStart", "12", {kLeft, Typed('9')}, "912", "[912 ]", 1},
        EditCase{"BackspaceAfterTheSelectionEnds", "123", {kEnd, kBackspace}, "12", "[12  ]", 2},
        EditCase{"DeleteAtTheCursor", "123", {kHome, kDelete}, "23", "[23  ]", 0},
        EditCase{"EmptyBoxTakesTyping", "", {Typed('5')}, "5", "[5   ]", 1},
        // A long text reads from its start while selected; ">" says more follows.
        EditCase{"LongSelectedShowsItsStart", "1234567", {}, "1234567", "[1234>", 4},
        EditCase{"LongAtItsEndShowsTheLastDigits", "1234567", {kEnd}, "1234567", "<567 ]", 3},
        EditCase{"LongScrollsBackWithTheCursor",
                 "1234567",
                 {kEnd, kLeft, kLeft, kLeft, kLeft, kLeft},
                 "1234567",
                 "<3456>",
                 0},
        EditCase{"LongFromHome", "1234567", {kHome, kRight}, "1234567", "[1234>", 1},
        EditCase{"TypingPastTheWidthScrolls",
                 "",
                 {Typed('1'), Typed('2'), Typed('3'), Typed('4'), Typed('5')},
                 "12345",
                 "<345 ]",
                 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberBoxEditorTest, ABoxWithoutTheFocusShowsItsStart) {
  EXPECT_EQ(UnfocusedNumberBox("1234567", 4).text, "[1234>");
  EXPECT_EQ(UnfocusedNumberBox("12", 4).text, "[12  ]");
  EXPECT_EQ(UnfocusedNumberBox("1234", 4).text, "[1234]");
}

}  // namespace
}  // namespace kavrel
