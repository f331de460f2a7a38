// The transport's text rules: percent-decoding of paths, queries and forms,
// which transfer codings and body types it reads, request targets, and the
// framing of an answer.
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

TEST(DecodePath, KeepsAnEscapedSlashInsideItsSegment) {
  EXPECT_EQ(DecodePath("/api/v1/focuser%2F0/name"), "/api/v1/focuser%2F0/name");
  EXPECT_EQ(DecodePath("/a%2fb%41/%2F"), "/a%2fbA/%2F");
  EXPECT_EQ(DecodePath("/api/v1/focuser/0/na%6De"), "/api/v1/focuser/0/name");
  EXPECT_EQ(DecodePath("/a+b%2"), "/a+b%2");
}

TEST(TransferCodingRefusal, ReadsChunkedAloneAndRefusesEveryOtherList) {
  struct Case {
    const char* field;
    int status;  // 0: the body is read
  } cases[] = {
      {"", 0},
      {"chunked", 0},
      {"Chunked", 0},
      {" chunked ,", 0},
      {"xchunked", 501},
      {"chunked, identity", 400},
      {"gzip, chunked", 501},
      {"chunked,chunked", 501},
      {"gzip", 400},
      {"chunked, x-custom", 501},
  };
  for (const Case& c : cases) {
    const std::optional<HttpReply> refusal = TransferCodingRefusal(c.field);
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.field;
  }
  EXPECT_NE(TransferCodingRefusal("xchunked")->body.find("unknown transfer coding \"xchunked\""),
            std::string::npos);
}

TEST(IsFormContentType, TakesTheFormTypeInAnyCaseOrNoTypeAtAll) {
  EXPECT_TRUE(IsFormContentType(""));
  EXPECT_TRUE(IsFormContentType("application/x-www-form-urlencoded"));
  EXPECT_TRUE(IsFormContentType("Application/X-WWW-Form-Urlencoded; charset=UTF-8"));
  EXPECT_FALSE(IsFormContentType("application/json"));
  EXPECT_FALSE(IsFormContentType("multipart/form-data; boundary=x"));
  EXPECT_FALSE(IsFormContentType("text/plain"));
}

TEST(SplitRequestTarget, TakesOriginAndAbsoluteFormsAndRefusesOtherSchemes) {
  struct Case {
    const char* target;
    bool accepted;
    const char* authority;  // nullptr: none
    const char* pathAndQuery;
  } cases[] = {
      {"/api/v1/focuser/0/name?a=1", true, nullptr, "/api/v1/focuser/0/name?a=1"},
      {"http://127.0.0.1:11111/api/v1/focuser/0/name", true, "127.0.0.1:11111",
       "/api/v1/focuser/0/name"},
      {"HTTP://localhost:80?x=1", true, "localhost:80", "/?x=1"},
      {"http://localhost", true, "localhost", "/"},
      {"https://localhost/", false, nullptr, ""},
      {"http:///path", false, nullptr, ""},
      {"http://user@localhost/", false, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::optional<RequestTarget> split = SplitRequestTarget(c.target);
    ASSERT_EQ(split.has_value(), c.accepted);
    if (!split) continue;
    EXPECT_EQ(split->authority.has_value(), c.authority != nullptr);
    if (c.authority) {
      EXPECT_EQ(*split->authority, c.authority);
    }
    EXPECT_EQ(split->pathAndQuery, c.pathAndQuery);
  }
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
