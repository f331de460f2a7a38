// The layout of the setup form frmSetup, written once as data: every element
// with its kind, container, position and size in twips, and its caption. The
// Windows dialog places its controls from this table, the terminal form takes
// its captions, order and grouping from it, so no caption or field name is
// written twice. Positions are relative to the container (the dialog's client
// area, or the frame named as container).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kavrel {

enum class ElementKind {
  kPicture,
  kLabel,
  kDropDownList,
  kFrame,
  kNumberBox,
  kCheckBox,
  kOptionButton,
  kButton,
};

enum class TextAlignment { kLeft, kRight, kCentre };

struct LayoutElement {
  std::string_view name;
  ElementKind kind;
  // Empty for the dialog's client area.
  std::string_view container;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  // Empty where the form sets the content (number boxes, the two info labels).
  std::string_view caption;
  // Labels: how the text is aligned. Check boxes and option buttons: kRight
  // puts the caption at the left and the box at the right end.
  TextAlignment alignment = TextAlignment::kLeft;
};

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kClientWidthTwips = 6135;
inline constexpr int kClientHeightTwips = 7935;
inline constexpr std::string_view kSetupCaption = "ASCOM Kavrel Setup";

namespace layout_detail {
using enum ElementKind;
inline constexpr TextAlignment kRightAligned = TextAlignment::kRight;
inline constexpr TextAlignment kCentred = TextAlignment::kCentre;
inline constexpr TextAlignment kCaptionLeft = TextAlignment::kRight;
}  // namespace layout_detail

// In creation order: a frame comes before what it contains, and the buttons of
// an option group follow each other.
inline constexpr auto kSetupLayout = [] {
  using namespace layout_detail;
  return std::array{
      LayoutElement{"picASCOM", kPicture, "", 120, 120, 720, 840, ""},
      LayoutElement{"Label1", kLabel, "", 1080, 195, 795, 225, "Serial Port:"},
      LayoutElement{"lbPort", kDropDownList, "", 1995, 135, 985, 315, ""},
      LayoutElement{"frameBasics", kFrame, "", 120, 960, 2865, 2340, "Focuser Basics"},
      LayoutElement{"Label2", kLabel, "frameBasics", 165, 600, 1155, 225, "Max Increment",
                    kRightAligned},
      LayoutElement{"txtMaxIncrement", kNumberBox, "frameBasics", 1560, 600, 975, 315, ""},
      LayoutElement{"Label5", kLabel, "frameBasics", 600, 1200, 795, 255, "Min Step"},
      LayoutElement{"txtMinStep", kNumberBox, "frameBasics", 1560, 1200, 975, 315, ""},
      LayoutElement{"Label4", kLabel, "frameBasics", 600, 1800, 795, 225, "Max Step"},
      LayoutElement{"txtMaxStep", kNumberBox, "frameBasics", 1560, 1800, 975, 315, ""},
      LayoutElement{"frameBacklash", kFrame, "", 3240, 960, 2745, 1515,
                    "Focuser Backlash Compensation"},
      LayoutElement{"Frame2", kFrame, "frameBacklash", 150, 360, 945, 975, "Final Dir."},
      LayoutElement{"optFinalDirectionIn", kOptionButton, "Frame2", 135, 270, 615, 255, "In",
                    kCaptionLeft},
      LayoutElement{"optFinalDirectionOut", kOptionButton, "Frame2", 135, 540, 615, 255, "Out",
                    kCaptionLeft},
      LayoutElement{"Label3", kLabel, "frameBacklash", 1080, 600, 615, 240, "Steps", kCentred},
      LayoutElement{"txtBacklashSteps", kNumberBox, "frameBacklash", 1680, 600, 870, 285, ""},
      LayoutElement{"checkBacklashEnable", kCheckBox, "frameBacklash", 1680, 1080, 855, 255,
                    "Enable", kCaptionLeft},
      LayoutElement{"frameBrake", kFrame, "", 3240, 2520, 2775, 735, "Focuser Braking"},
      LayoutElement{"Label6", kLabel, "frameBrake", 480, 240, 975, 255, "Delay (mS)",
                    kRightAligned},
      LayoutElement{"txtBrakingDelay", kNumberBox, "frameBrake", 1680, 240, 870, 285, ""},
      LayoutElement{"frameMoveSpeed", kFrame, "", 120, 3360, 2895, 1695, "Focuser Move Speed"},
      LayoutElement{"frameMoveIn", kFrame, "frameMoveSpeed", 120, 240, 1215, 1335, "In"},
      LayoutElement{"optMoveInSlow", kOptionButton, "frameMoveIn", 120, 240, 975, 255, "Slow"},
      LayoutElement{"optMoveInMedium", kOptionButton, "frameMoveIn", 120, 600, 975, 255, "Medium"},
      LayoutElement{"optMoveInFast", kOptionButton, "frameMoveIn", 120, 960, 975, 255, "Fast"},
      LayoutElement{"frameMoveOut", kFrame, "frameMoveSpeed", 1560, 240, 1215, 1335, "Out"},
      LayoutElement{"optMoveOutSlow", kOptionButton, "frameMoveOut", 120, 240, 975, 255, "Slow"},
      LayoutElement{"optMoveOutMedium", kOptionButton, "frameMoveOut", 120, 600, 975, 255,
                    "Medium"},
      LayoutElement{"optMoveOutFast", kOptionButton, "frameMoveOut", 120, 960, 975, 255, "Fast"},
      LayoutElement{"frameResolution", kFrame, "", 3240, 3360, 2775, 1695, "Focuser Resolution"},
      LayoutElement{"optResolutionLow", kOptionButton, "frameResolution", 240, 480, 1455, 255,
                    "(X1) Low"},
      LayoutElement{"optResolutionMedium", kOptionButton, "frameResolution", 240, 840, 1455, 255,
                    "(X2) Medium"},
      LayoutElement{"optResolutionHigh", kOptionButton, "frameResolution", 240, 1200, 1215, 255,
                    "(X4) High"},
      LayoutElement{"framePosition", kFrame, "", 120, 5160, 2895, 1215, "Focuser Position"},
      LayoutElement{"Label8", kLabel, "framePosition", 120, 360, 1215, 255, "Current Position",
                    kRightAligned},
      LayoutElement{"txtCurrentPosition", kNumberBox, "framePosition", 1560, 360, 975, 315, ""},
      LayoutElement{"checkSetCurrentPosition", kCheckBox, "framePosition", 1080, 840, 1455, 255,
                    "Set", kCaptionLeft},
      LayoutElement{"frameNudge", kFrame, "", 3240, 5160, 2775, 2055, "Focuser Nudge"},
      LayoutElement{"Label9", kLabel, "frameNudge", 600, 360, 735, 255, "MaxTrys", kRightAligned},
      LayoutElement{"txtNudgeMaxTrys", kNumberBox, "frameNudge", 1560, 360, 975, 315, ""},
      LayoutElement{"Label10", kLabel, "frameNudge", 720, 840, 615, 255, "Range", kRightAligned},
      LayoutElement{"txtNudgeRange", kNumberBox, "frameNudge", 1560, 840, 975, 315, ""},
      LayoutElement{"checkNudgeEnable", kCheckBox, "frameNudge", 840, 1320, 1695, 255, "Enable",
                    kCaptionLeft},
      LayoutElement{"checkNudgeWithBraking", kCheckBox, "frameNudge", 840, 1680, 1695, 195, "Brake",
                    kCaptionLeft},
      LayoutElement{"lblDriverNote", kLabel, "", 120, 6720, 2865, 495, ""},
      LayoutElement{"lblDriverInfo", kLabel, "", 120, 7440, 2895, 345, ""},
      LayoutElement{"cmdOK", kButton, "", 3240, 7440, 990, 345, "&OK"},
      LayoutElement{"cmdCancel", kButton, "", 4800, 7440, 990, 345, "&Cancel"},
  };
}();

// Entries of lbPort, index 0 to 7.
inline constexpr std::array<std::string_view, 8> kPortEntries = {"COM1", "COM2", "COM3", "COM4",
                                                                 "COM5", "COM6", "COM7", "COM8"};

// The element with this name, or nullptr.
const LayoutElement* FindLayoutElement(std::string_view name);

struct TwipsRectangle {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The element's rectangle relative to the dialog's client area: its position
// plus the positions of all the frames it sits in.
TwipsRectangle ClientRectangle(const LayoutElement& element);

// Twips to whole pixels at 96 dots per inch, to the nearest pixel.
constexpr int TwipsToPixels(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

// A caption as plain text, without the "&" that marks its access key
// ("&OK" -> "OK").
std::string PlainCaption(std::string_view caption);

}  // namespace kavrel
