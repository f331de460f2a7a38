// The command transaction: the only code that talks to the serial port.
#include "driver/errors.h"
#include "driver/focuser.h"
#include "protocol/commands.h"
#include "protocol/escaped_text.h"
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

int32_t Focuser::QueryNumber(std::string_view commandText) {
  const std::string reply = SendCommand(std::string(commandText), true);
  if (!IsHexNumber(reply)) {
    throw DriverError(errors::kUnreadableReply, errors::kProtocolSource,
                      "The controller answered " + std::string(commandText) + " with \"" +
                          EscapedText(reply, "\"") + "\", which is not a hexadecimal number.");
  }
  return HexToLong(reply);
}

std::string Focuser::DecimalToHex(int32_t pValue, int32_t pLen) const {
  return FormatHex(pValue, pLen);
}

}  // namespace kavrel
