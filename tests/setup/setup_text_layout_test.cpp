#include "setup/setup_text_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrel {
namespace {

class SetupTextLayoutTest : public ::testing::Test {
 protected:
  TextLayout layout = ArrangeSetupInText();
};

TEST_F(SetupTextLayoutTest, CellsStayInTheirColumnAndNeverOverlap) {
  std::vector<std::string> screen(layout.rows, std::string(layout.columns, ' '));
  for (const TextCell& cell : layout.cells) {
    SCOPED_TRACE(std::string(cell.element->name));
    ASSERT_GE(cell.row, 0);
    ASSERT_LE(cell.row + cell.rows, layout.rows);
    const int columnStart = cell.column < kTextColumnWidth ? 0 : kTextColumnWidth + kTextColumnGap;
    EXPECT_GE(cell.column, columnStart);
    EXPECT_LE(cell.column + cell.width, columnStart + kTextColumnWidth);
    for (int row = cell.row; row < cell.row + cell.rows; ++row) {
      for (int column = cell.column; column < cell.column + cell.width; ++column) {
        EXPECT_EQ(screen[row][column], ' ') << "overlap at " << row << "," << column;
        screen[row][column] = '#';
      }
    }
  }
}

TEST_F(SetupTextLayoutTest, EveryInputOnceInTheOrderOfTheTable) {
  std::vector<std::string_view> inputs;
  for (const TextCell& cell : layout.cells) {
    if (cell.isInput) inputs.push_back(cell.element->name);
  }
  std::vector<std::string_view> expected;
  for (const LayoutElement& element : kSetupLayout) {
    const bool input = element.kind != ElementKind::kPicture &&
                       element.kind != ElementKind::kLabel && element.kind != ElementKind::kFrame;
    if (input) expected.push_back(element.name);
  }
  EXPECT_EQ(inputs, expected);
}

TEST_F(SetupTextLayoutTest, FitsAnEightyByTwentyFourTerminalWithTitleAndHelp) {
  EXPECT_LE(layout.columns, 80);
  EXPECT_LE(layout.rows + 4, 24);
}

TEST_F(SetupTextLayoutTest, LabelsShareTheLineOfTheirBoxAndOptionGroupsOneLine) {
  const auto cellOf = [this](std::string_view name, bool input) -> const TextCell& {
    for (const TextCell& cell : layout.cells) {
      if (cell.element->name == name && cell.isInput == input) return cell;
    }
    throw std::runtime_error("no cell for " + std::string(name));
  };
  EXPECT_EQ(cellOf("Label2", false).row, cellOf("txtMaxIncrement", true).row);
  EXPECT_EQ(cellOf("Label1", false).row, cellOf("lbPort", true).row);
  EXPECT_EQ(cellOf("frameMoveIn", false).row, cellOf("optMoveInFast", true).row);
  EXPECT_EQ(cellOf("Frame2", false).row, cellOf("optFinalDirectionOut", true).row);
  EXPECT_EQ(cellOf("cmdOK", true).row, cellOf("cmdCancel", true).row);
  EXPECT_LT(cellOf("txtMinStep", true).row, cellOf("txtMaxStep", true).row);
  // Left and right halves of the dialog become the two columns.
  EXPECT_LT(cellOf("txtMaxStep", true).column, kTextColumnWidth);
  EXPECT_GE(cellOf("txtBrakingDelay", true).column, kTextColumnWidth);
  EXPECT_EQ(cellOf("lblDriverNote", false).rows, 2);
}

}  // namespace
}  // namespace kavrel
