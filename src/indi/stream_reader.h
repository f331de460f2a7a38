// Reads an INDI stream: a sequence of top-level XML elements with no root,
// arriving in pieces of any size. expat parses it inside a synthetic root,
// so a stream never has to end to be read. Whatever cannot be used is
// refused with one reason and skipped, and reading goes on at the next
// top-level element: malformed XML, a DOCTYPE or entity declaration, and a
// message (or anything between messages) larger than the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "indi/xml_element.h"

namespace kavrel::indi {

struct StreamLimits {
  // Bytes of one top-level element, or of what stands between two.
  std::size_t maxMessageBytes = 64 * 1024;
  // Nesting below a top-level element (INDI needs one level).
  int maxDepth = 4;
};

class StreamReader {
 public:
  using MessageHandler = std::function<void(const XmlElement&)>;
  using RefusalHandler = std::function<void(const std::string& reason)>;

  StreamReader(MessageHandler onMessage, RefusalHandler onRefusal, StreamLimits limits = {});
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Reads the next piece of the stream; complete messages are handed on
  // before it returns.
  void Feed(std::string_view bytes);
  // Part of a message is in and its end is not (what is being skipped after
  // a refusal does not count).
  bool MidMessage() const;

 private:
  class Parser;

  void Refuse(const std::string& reason);

  MessageHandler m_OnMessage;
  RefusalHandler m_OnRefusal;
  StreamLimits m_Limits;
  std::unique_ptr<Parser> m_Parser;
  bool m_Skipping = false;
  // While skipping: the start of a tag name that a piece ended in.
  std::string m_SkipTail;
  // Stream offset of the next byte to parse or skip, and of the last refusal.
  uint64_t m_Offset = 0;
  std::optional<uint64_t> m_LastRefusal;
};

}  // namespace kavrel::indi
