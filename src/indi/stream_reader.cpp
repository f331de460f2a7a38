#include "indi/stream_reader.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace kavrel::indi {
namespace {

// What the synthetic root is fed as, before the first byte of the stream.
constexpr std::string_view kSyntheticRoot = "<indi>";
// Pieces handed to expat at once, so a limit is noticed soon after it is passed.
constexpr std::size_t kParsePiece = 4096;

// The elements that stand at the top of an INDI stream, in either direction;
// reading goes on at one of these after a refusal.
constexpr std::array<std::string_view, 20> kTopLevelNames{
    "getProperties",   "enableBLOB",      "message",       "delProperty",   "newTextVector",
    "newNumberVector", "newSwitchVector", "newBLOBVector", "defTextVector", "defNumberVector",
    "defSwitchVector", "defLightVector",  "defBLOBVector", "setTextVector", "setNumberVector",
    "setSwitchVector", "setLightVector",  "setBLOBVector", "pingRequest",   "pingReply"};
constexpr std::size_t kLongestName = 15;

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

struct SkipResult {
  std::size_t start = std::string_view::npos;  // of a top-level element's "<"
  std::size_t keepFrom = 0;                    // what to keep when none was found
};

SkipResult FindTopLevelStart(std::string_view text) {
  SkipResult result;
  result.keepFrom = text.size();
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::size_t end = at + 1;
    while (end < text.size() && IsNameCharacter(text[end]) && end - at <= kLongestName + 1) ++end;
    if (end == text.size()) {
      // The name may go on in the next piece.
      result.keepFrom = at;
      return result;
    }
    const std::string_view name = text.substr(at + 1, end - at - 1);
    if (std::find(kTopLevelNames.begin(), kTopLevelNames.end(), name) != kTopLevelNames.end()) {
      result.start = at;
      return result;
    }
  }
  return result;
}

}  // namespace

// One expat parser inside the synthetic root. It stops at the first thing it
// refuses, and is then replaced.
class StreamReader::Parser {
 public:
  explicit Parser(const StreamLimits& limits) : m_Limits(limits) {
    m_Expat = XML_ParserCreate("UTF-8");
    XML_SetUserData(m_Expat, this);
    XML_SetElementHandler(m_Expat, &Parser::Start, &Parser::End);
    XML_SetCharacterDataHandler(m_Expat, &Parser::Characters);
    // Inside the synthetic root a DOCTYPE is not well-formed, so no entity
    // can ever be declared: only the five predefined ones and character
    // references expand. Parameter entities stay off (expat's default).
    XML_SetParamEntityParsing(m_Expat, XML_PARAM_ENTITY_PARSING_NEVER);
    // A client waits for the answer to what it just sent: every message is
    // parsed as soon as its last byte is in. Deferral guards against
    // re-parsing huge tokens, which the size limit already bounds. An expat
    // without the call (Debian 12 before its second update) never defers.
#if KAVREL_EXPAT_HAS_REPARSE_DEFERRAL
    XML_SetReparseDeferralEnabled(m_Expat, XML_FALSE);
#endif
    XML_Parse(m_Expat, kSyntheticRoot.data(), static_cast<int>(kSyntheticRoot.size()), XML_FALSE);
    m_Boundary = XML_GetCurrentByteIndex(m_Expat);
    m_Fed = static_cast<XML_Index>(kSyntheticRoot.size());
  }
  ~Parser() { XML_ParserFree(m_Expat); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses `bytes`; on a refusal returns the offset in `bytes` where it was
  // met, with Failure() saying why.
  std::optional<std::size_t> Parse(std::string_view bytes) {
    const XML_Index start = m_Fed;
    m_Fed += static_cast<XML_Index>(bytes.size());
    const XML_Status status =
        XML_Parse(m_Expat, bytes.data(), static_cast<int>(bytes.size()), XML_FALSE);
    if (status != XML_STATUS_OK) {
      if (m_Failure.empty()) {
        m_Failure = std::string("malformed XML: ") + XML_ErrorString(XML_GetErrorCode(m_Expat)) +
                    " at line " + std::to_string(XML_GetCurrentLineNumber(m_Expat));
      }
      // A place in an earlier piece is passed already: this whole piece is
      // searched for the next message.
      const XML_Index at = XML_GetCurrentByteIndex(m_Expat);
      if (at < start) return 0;
      return std::min(static_cast<std::size_t>(at - start), bytes.size());
    }
    // What expat holds back unparsed (an unfinished tag) counts as well.
    if (static_cast<std::size_t>(m_Fed - m_Boundary) > m_Limits.maxMessageBytes) {
      m_Failure = "a message larger than " + std::to_string(m_Limits.maxMessageBytes) + " bytes";
      return bytes.size();
    }
    return std::nullopt;
  }

  const std::string& Failure() const { return m_Failure; }
  // Bytes fed since the last message ended, beyond a line end or so.
  bool Unfinished() const { return m_Depth > 1 || m_Fed - m_Boundary > 2; }
  std::vector<XmlElement> TakeMessages() { return std::exchange(m_Messages, {}); }

 private:
  static Parser& Of(void* data) { return *static_cast<Parser*>(data); }

  void Stop(std::string reason) {
    if (m_Failure.empty()) m_Failure = std::move(reason);
    XML_StopParser(m_Expat, XML_FALSE);
  }
  bool OverLimit() {
    return static_cast<std::size_t>(XML_GetCurrentByteIndex(m_Expat) - m_Boundary) >
           m_Limits.maxMessageBytes;
  }
  void CheckSize() {
    if (OverLimit()) {
      Stop("a message larger than " + std::to_string(m_Limits.maxMessageBytes) + " bytes");
    }
  }

  static void Start(void* data, const XML_Char* name, const XML_Char** attributes) {
    Parser& parser = Of(data);
    ++parser.m_Depth;
    if (parser.m_Depth == 1) return;  // the synthetic root
    if (parser.m_Depth - 1 > parser.m_Limits.maxDepth) {
      parser.Stop("elements nested deeper than " + std::to_string(parser.m_Limits.maxDepth));
      return;
    }
    parser.CheckSize();
    XmlElement element;
    element.name = name;
    for (const XML_Char** attribute = attributes; *attribute; attribute += 2) {
      element.attributes.emplace_back(attribute[0], attribute[1]);
    }
    if (parser.m_Depth == 2) {
      parser.m_Current = std::move(element);
      parser.m_Open.assign(1, &parser.m_Current);
    } else {
      XmlElement& parent = *parser.m_Open.back();
      parent.children.push_back(std::move(element));
      parser.m_Open.push_back(&parent.children.back());
    }
  }

  static void End(void* data, const XML_Char*) {
    Parser& parser = Of(data);
    --parser.m_Depth;
    if (parser.m_Depth == 0) return;
    parser.m_Open.pop_back();
    if (parser.m_Depth == 1) {
      parser.CheckSize();
      if (!parser.m_Failure.empty()) return;
      parser.m_Messages.push_back(std::move(parser.m_Current));
      parser.m_Current = {};
      parser.m_Boundary =
          XML_GetCurrentByteIndex(parser.m_Expat) + XML_GetCurrentByteCount(parser.m_Expat);
    }
  }

  static void Characters(void* data, const XML_Char* text, int length) {
    Parser& parser = Of(data);
    if (parser.m_Depth <= 1) {
      // Text between messages (line ends, mostly) is no part of any.
      parser.m_Boundary = XML_GetCurrentByteIndex(parser.m_Expat) + length;
      return;
    }
    parser.CheckSize();
    parser.m_Open.back()->text.append(text, static_cast<std::size_t>(length));
  }

  const StreamLimits& m_Limits;
  XML_Parser m_Expat = nullptr;
  int m_Depth = 0;
  XML_Index m_Fed = 0;
  XML_Index m_Boundary = 0;
  XmlElement m_Current;
  std::vector<XmlElement*> m_Open;
  std::vector<XmlElement> m_Messages;
  std::string m_Failure;
};

StreamReader::StreamReader(MessageHandler onMessage, RefusalHandler onRefusal, StreamLimits limits)
    : m_OnMessage(std::move(onMessage)),
      m_OnRefusal(std::move(onRefusal)),
      m_Limits(limits),
      m_Parser(std::make_unique<Parser>(m_Limits)) {}

StreamReader::~StreamReader() = default;

void StreamReader::Feed(std::string_view bytes) {
  std::string held;  // the skip tail and the new piece, while skipping
  while (!bytes.empty()) {
    if (m_Skipping) {
      const uint64_t heldStart = m_Offset - m_SkipTail.size();
      std::string joined = std::exchange(m_SkipTail, {});
      joined.append(bytes);
      held.swap(joined);
      const SkipResult found = FindTopLevelStart(held);
      if (found.start == std::string_view::npos) {
        m_SkipTail = held.substr(found.keepFrom);
        m_Offset = heldStart + held.size();
        return;
      }
      m_Skipping = false;
      m_Parser = std::make_unique<Parser>(m_Limits);
      bytes = std::string_view(held).substr(found.start);
      m_Offset = heldStart + found.start;
    }
    const std::string_view piece = bytes.substr(0, kParsePiece);
    const std::optional<std::size_t> failedAt = m_Parser->Parse(piece);
    for (const XmlElement& message : m_Parser->TakeMessages()) m_OnMessage(message);
    if (!failedAt) {
      bytes.remove_prefix(piece.size());
      m_Offset += piece.size();
      continue;
    }
    // Skipping resumes at the refused place: it may be where the next
    // message begins (a "<" that broke an unclosed attribute). A message
    // refused again at the very same place is its own start, and is passed.
    std::size_t resumeAt = *failedAt;
    if (m_LastRefusal && *m_LastRefusal == m_Offset + resumeAt) {
      resumeAt = std::min(resumeAt + 1, bytes.size());
    } else {
      Refuse(m_Parser->Failure());
      m_LastRefusal = m_Offset + resumeAt;
    }
    m_Skipping = true;
    bytes.remove_prefix(resumeAt);
    m_Offset += resumeAt;
  }
}

bool StreamReader::MidMessage() const { return !m_Skipping && m_Parser->Unfinished(); }

void StreamReader::Refuse(const std::string& reason) {
  if (m_OnRefusal) m_OnRefusal(reason);
}

}  // namespace kavrel::indi
