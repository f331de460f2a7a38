// The transport's text rules: percent-decoding of paths, queries and forms,
// and the framing of an answer.
#include "alpaca/http/http_messages.h"

#include <gtest/gtest.h>

namespace kavrel::alpaca {
namespace {

TEST(DecodePercent, DecodesEscapesAndLeavesBrokenOnesAsTheyAre) {
  struct Case {
    const char* text;
    bool plusIsSpace;
    const char* decoded;
  } cases[] = {
      {"Position%3D1", true, "Position=1"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"%e2%80%93", true, "\xe2\x80\x93"},
      {"100%", true, "100%"},
      {"%4", true, "%4"},
      {"%zz1", true, "%zz1"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodePercent(c.text, c.plusIsSpace), std::string(c.decoded)) << c.text;
  }
  EXPECT_EQ(DecodePercent("%00x", true), std::string("\0x", 2));
}

TEST(ParseUrlEncoded, KeepsOrderDuplicatesAndEmptyValues) {
  const std::vector<Parameter> parameters =
      ParseUrlEncoded("Position=10&ClientID=3&&position=x+y&flag&Text=a%26b%3Dc");
  ASSERT_EQ(parameters.size(), 5u);
  const std::pair<const char*, const char*> expected[] = {
      {"Position", "10"}, {"ClientID", "3"}, {"position", "x y"}, {"flag", ""}, {"Text", "a&b=c"}};
  for (size_t index = 0; index < parameters.size(); ++index) {
    EXPECT_EQ(parameters[index].name, expected[index].first);
    EXPECT_EQ(parameters[index].value, expected[index].second);
  }
  EXPECT_TRUE(ParseUrlEncoded("").empty());
}

TEST(FormatReply, FramesTheBodyWithItsLengthAndTheSameHeadersOnEveryAnswer) {
  HttpReply reply = TextReply(421, "Refused");
  reply.headers.emplace_back("Cache-Control", "no-store");
  const std::string kept = FormatReply(reply, {true, false});
  EXPECT_EQ(kept.substr(0, kept.find("\r\n")), "HTTP/1.1 421 Misdirected Request");
  EXPECT_NE(kept.find("\r\nContent-Length: 7\r\n"), std::string::npos);
  EXPECT_NE(kept.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos);
  EXPECT_NE(kept.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
  EXPECT_EQ(kept.find("Connection:"), std::string::npos);
  EXPECT_EQ(kept.substr(kept.size() - 11), "\r\n\r\nRefused");

  const std::string closing = FormatReply(reply, {false, false});
  EXPECT_NE(closing.find("\r\nConnection: close\r\n"), std::string::npos);
  const std::string head = FormatReply(reply, {true, true});
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
  EXPECT_NE(head.find("\r\nContent-Length: 7\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kavrel::alpaca
