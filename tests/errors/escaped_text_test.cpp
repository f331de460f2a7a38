#include "errors/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kavrel {
namespace {

struct EscapeCase {
  std::string text;
  const char* alsoEscaped;
  const char* shown;
};

// Replies and request paths are shown inside quotes or as blank-separated
// fields; whatever could end the quoting, split the field or fake a line
// must come out as \xNN.
TEST(EscapedText, ShowsOutsideTextUnambiguously) {
  const EscapeCase cases[] = {
      {"01F4", "\"", "01F4"},
      {"!!", "\"", "!!"},
      {std::string("\xff\x00ZZ", 4), "\"", "\\xFF\\x00ZZ"},
      {"say \"00\"", "\"", "say \\x2200\\x22"},
      {"back\\slash", "", "back\\x5Cslash"},
      {"/api v1\r\nrequest GET /", " ", "/api\\x20v1\\x0D\\x0Arequest\\x20GET\\x20/"},
      {"\x7f~", "", "\\x7F~"},
      {"", "\"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapedText(c.text, c.alsoEscaped), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace kavrel
