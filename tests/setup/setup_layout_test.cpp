#include "setup/setup_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kavrel {
namespace {

TEST(SetupLayout, ClientAreaIs409By529Pixels) {
  EXPECT_EQ(TwipsToPixels(kClientWidthTwips), 409);
  EXPECT_EQ(TwipsToPixels(kClientHeightTwips), 529);
  EXPECT_EQ(kSetupCaption, "ASCOM Kavrel Setup");
}

TEST(SetupLayout, NamesAreUniqueAndContainersAreFramesDeclaredBefore) {
  std::set<std::string_view> seen;
  for (const LayoutElement& element : kSetupLayout) {
    EXPECT_TRUE(seen.insert(element.name).second) << element.name << " twice";
    if (element.container.empty()) continue;
    const LayoutElement* container = FindLayoutElement(element.container);
    ASSERT_NE(container, nullptr) << element.name;
    EXPECT_EQ(container->kind, ElementKind::kFrame) << element.name;
    EXPECT_TRUE(seen.count(element.container)) << element.name << " before its frame";
  }
  EXPECT_EQ(kSetupLayout.size(), 48u);
}

TEST(SetupLayout, EveryElementFitsItsContainer) {
  for (const LayoutElement& element : kSetupLayout) {
    const LayoutElement* container = FindLayoutElement(element.container);
    const int width = container ? container->width : kClientWidthTwips;
    const int height = container ? container->height : kClientHeightTwips;
    EXPECT_LE(element.left + element.width, width) << element.name;
    EXPECT_LE(element.top + element.height, height) << element.name;
  }
}

TEST(SetupLayout, ClientRectangleAddsTheOffsetsOfNestedFrames) {
  const struct {
    std::string_view name;
    TwipsRectangle expected;
  } cases[] = {
      {"picASCOM", {120, 120, 720, 840}},
      {"txtMaxIncrement", {120 + 1560, 960 + 600, 975, 315}},
      {"optFinalDirectionOut", {3240 + 150 + 135, 960 + 360 + 540, 615, 255}},
      {"optMoveOutFast", {120 + 1560 + 120, 3360 + 240 + 960, 975, 255}},
      {"cmdCancel", {4800, 7440, 990, 345}},
  };
  for (const auto& testCase : cases) {
    const LayoutElement* element = FindLayoutElement(testCase.name);
    ASSERT_NE(element, nullptr) << testCase.name;
    const TwipsRectangle rectangle = ClientRectangle(*element);
    EXPECT_EQ(rectangle.left, testCase.expected.left) << testCase.name;
    EXPECT_EQ(rectangle.top, testCase.expected.top) << testCase.name;
    EXPECT_EQ(rectangle.width, testCase.expected.width) << testCase.name;
    EXPECT_EQ(rectangle.height, testCase.expected.height) << testCase.name;
  }
}

TEST(SetupLayout, PlainCaptionDropsTheAccessKeyMarker) {
  EXPECT_EQ(PlainCaption("&OK"), "OK");
  EXPECT_EQ(PlainCaption("&Cancel"), "Cancel");
  EXPECT_EQ(PlainCaption("Fish && Chips"), "Fish & Chips");
  EXPECT_EQ(PlainCaption("(X1) Low"), "(X1) Low");
}

}  // namespace
}  // namespace kavrel
