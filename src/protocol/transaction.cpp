// The command transaction: the only code that talks to the serial port.
#include <optional>

#include "driver/focuser.h"
#include "errors/errors.h"
#include "errors/escaped_text.h"
#include "protocol/commands.h"
#include "protocol/hex_codec.h"

namespace kavrel {

std::string Focuser::SendCommand(const std::string& commandText, bool awaitReply) {
  // A tick's first command keeps what is waiting in the buffers; every other
  // command starts from empty buffers, so a stale answer is never read.
  if (!m_KeepBuffers) m_Serial->ClearBuffers();
  m_KeepBuffers = false;
  const std::string frame = commands::Frame(commandText);
  m_Serial->Transmit(frame);
  m_TransmitLine.Sent(frame.size(), m_Serial->ByteTime(), m_Services.GetApartment().Now());
  if (!awaitReply) return "";
  const std::string rawReply = m_Serial->ReceiveTerminated(std::string(commands::kTerminator));
  if (rawReply.empty()) return "";
  return rawReply.substr(0, rawReply.size() - 1);
}

int32_t Focuser::HexToLong(const std::string& text) { return ParseHex(text); }

namespace {

DriverError UnreadableReply(std::string_view commandText, const std::string& reply) {
  return DriverError(errors::kUnreadableReply, errors::kProtocolSource,
                     "The controller answered " + std::string(commandText) + " with \"" +
                         EscapedText(reply, "\"") + "\", which is not a hexadecimal number.");
}

}  // namespace

int32_t Focuser::QueryNumber(std::string_view commandText) {
  const std::string reply = SendCommand(std::string(commandText), true);
  if (!IsHexNumber(reply)) throw UnreadableReply(commandText, reply);
  return HexToLong(reply);
}

int32_t Focuser::QueryPosition() {
  if (!m_Options.readPositionWhileMoving) return QueryNumber(commands::kGetPosition);
  const std::string reply = SendCommand(std::string(commands::kGetPosition), true);
  const std::optional<int32_t> position = ParseSignedPosition(reply);
  if (!position) throw UnreadableReply(commands::kGetPosition, reply);
  return *position;
}

std::optional<int32_t> Focuser::TryQueryPosition() {
  const std::string reply = SendCommand(std::string(commands::kGetPosition), true);
  const std::optional<int32_t> position = ParseSignedPosition(reply);
  // The next poll's GI keeps the buffers: the rest of a garbled reply must
  // not pass for its answer.
  if (!position) m_Serial->ClearBuffers();
  return position;
}

std::string Focuser::DecimalToHex(int32_t pValue, int32_t pLen) const {
  return FormatHex(pValue, pLen);
}

}  // namespace kavrel
