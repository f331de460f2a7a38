// The INDI stream reader: messages come out the same however the stream is
// cut into pieces, and what it refuses is skipped up to the next message.
#include "indi/stream_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indi/xml_writer.h"

namespace kavrel::indi {
namespace {

struct Read {
  std::vector<std::string> messages;  // each message written back out
  std::vector<std::string> refusals;
};

Read ReadInPieces(const std::string& stream, std::size_t pieceSize, StreamLimits limits = {}) {
  Read read;
  StreamReader reader(
      [&read](const XmlElement& message) { read.messages.push_back(ToXml(message)); },
      [&read](const std::string& reason) { read.refusals.push_back(reason); }, limits);
  for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
    reader.Feed(std::string_view(stream).substr(at, pieceSize));
  }
  return read;
}

// Single quotes (as KStars writes them), double quotes, text, a self-closed
// element, a character reference and the predefined entities.
const std::string kStream =
    "<getProperties version='1.7'/>\n"
    "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION' timestamp='2026-12-26T01:00:00'>\n"
    "  <oneNumber name='FOCUS_ABSOLUTE_POSITION'>\n 20100\n</oneNumber>\n"
    "</newNumberVector>\n"
    "<newTextVector device=\"Kavrel\" name=\"DEVICE_PORT\"><oneText "
    "name=\"PORT\">/dev/tty&amp;&#65;&lt;</oneText></newTextVector>";

TEST(StreamReader, ReadsTheSameMessagesInPiecesOfEverySize) {
  const Read whole = ReadInPieces(kStream, kStream.size());
  ASSERT_EQ(whole.messages.size(), 3u);
  EXPECT_TRUE(whole.refusals.empty());
  EXPECT_EQ(whole.messages[0], "<getProperties version=\"1.7\"/>\n");
  EXPECT_NE(whole.messages[2].find("/dev/tty&amp;A&lt;"), std::string::npos) << whole.messages[2];
  for (std::size_t size = 1; size < kStream.size(); ++size) {
    const Read pieces = ReadInPieces(kStream, size);
    EXPECT_EQ(pieces.messages, whole.messages) << "pieces of " << size;
    EXPECT_TRUE(pieces.refusals.empty()) << "pieces of " << size;
  }
}

TEST(StreamReader, HandsOnEachMessageAsSoonAsItEnds) {
  std::vector<std::string> names;
  StreamReader reader([&names](const XmlElement& message) { names.push_back(message.name); },
                      nullptr);
  reader.Feed("<getProperties version='1.7'/><newSwitchVector device='Kavrel' name='X'>");
  EXPECT_EQ(names, std::vector<std::string>{"getProperties"});
  reader.Feed("</newSwitchVector>");
  EXPECT_EQ(names, (std::vector<std::string>{"getProperties", "newSwitchVector"}));
}

struct RefusedStream {
  std::string name;
  std::string stream;
  std::string reason;  // a piece of the one refusal
};

class StreamReaderRefuses : public ::testing::TestWithParam<RefusedStream> {};

TEST_P(StreamReaderRefuses, OnceAndReadsTheMessagesAroundIt) {
  const RefusedStream& refused = GetParam();
  const std::string stream = "<getProperties version='1.7'/>" + refused.stream +
                             "\n<enableBLOB device='Kavrel'>Never</enableBLOB>";
  StreamLimits limits;
  limits.maxMessageBytes = 1024;
  for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{100}, stream.size()}) {
    const Read read = ReadInPieces(stream, size, limits);
    ASSERT_EQ(read.refusals.size(), 1u) << "pieces of " << size;
    EXPECT_NE(read.refusals[0].find(refused.reason), std::string::npos) << read.refusals[0];
    ASSERT_EQ(read.messages.size(), 2u) << "pieces of " << size;
    EXPECT_EQ(read.messages[1], "<enableBLOB device=\"Kavrel\">Never</enableBLOB>\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamReaderRefuses,
    ::testing::Values(
        RefusedStream{"MismatchedTag", "<message device='Kavrel'><a></b></message>",
                      "mismatched tag"},
        RefusedStream{"DuplicateAttribute", "<message device='a' device='b'/>",
                      "duplicate attribute"},
        RefusedStream{"RefusedAtItsOwnStart", "<message\x01/>", "malformed XML"},
        RefusedStream{"UnclosedAttribute", "<message device='Kavrel/>", "malformed XML"},
        RefusedStream{"Doctype", "<!DOCTYPE x [<!ENTITY e 'boom'>]>", "malformed XML"},
        RefusedStream{"UndefinedEntity", "<message>&e;</message>", "undefined entity"},
        RefusedStream{"ProcessingInstructionInTheWay", "<?xml version='1.0'?>", "malformed XML"},
        RefusedStream{"OversizedText", "<message>" + std::string(2000, 'x') + "</message>",
                      "larger than 1024 bytes"},
        RefusedStream{"OversizedTag", "<message a='" + std::string(2000, 'x') + "'/>",
                      "larger than 1024 bytes"},
        RefusedStream{"TooDeep", "<message><a><b><c><d><e/></d></c></b></a></message>",
                      "nested deeper than 4"},
        RefusedStream{"StrayEndTag", "</newNumberVector>", "malformed XML"}),
    [](const auto& info) { return info.param.name; });

TEST(StreamReader, EscapedTextRoundTripsThroughTheWriter) {
  XmlElement element;
  element.name = "message";
  element.Set("message", "a < b & 'c' \"d\" > e");
  element.text = "x\x01y";  // a control character XML cannot carry is dropped
  const Read read = ReadInPieces(ToXml(element), 3);
  ASSERT_EQ(read.messages.size(), 1u);
  EXPECT_EQ(
      read.messages[0],
      "<message message=\"a &lt; b &amp; &apos;c&apos; &quot;d&quot; &gt; e\">xy</message>\n");
}

}  // namespace
}  // namespace kavrel::indi
