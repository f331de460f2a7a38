// A serial port for timing tests: the simulated controller behind a serial
// line of a given speed, on the virtual clock. Bytes travel through a
// LinePacer in each direction, so the controller's frame log shows when the
// last byte of each frame arrived, as on a real line. Waiting takes virtual
// time (VirtualApartment::Elapse, no tick runs meanwhile): a receive until
// the reply is in, and Drain, like tcdrain on a UART, until the line has
// carried everything, unless the port is told to behave like a
// pseudo-terminal, whose drain returns at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/helper_serial.h"
#include "platform/testing/virtual_apartment.h"
#include "simulator/controller_model.h"
#include "simulator/line_pacer.h"

namespace kavrel::testing {

enum class DrainBehaviour { kWaitsForTheLine, kReturnsAtOnce };

class PacedModelSerial : public HelperSerial {
 public:
  // The model and the apartment must outlive this port.
  PacedModelSerial(ControllerModel& model, VirtualApartment& apartment, int32_t lineBaud,
                   DrainBehaviour drain);

  bool Connected() const override { return m_Connected; }
  void Connected(bool connected) override { m_Connected = connected; }
  void Port(int16_t) override {}
  void Speed(int32_t) override {}
  void ReceiveTimeout(int32_t seconds) override { m_ReceiveTimeout = seconds; }
  void ClearBuffers() override;
  void Transmit(const std::string& text) override;
  std::string ReceiveTerminated(const std::string& terminator) override;
  std::chrono::nanoseconds ByteTime() const override { return m_ByteTime; }
  void Drain() override;
  void Note(const std::string& remark) override { m_Notes.push_back(remark); }

  // Carries what is on the line on to the apartment's present time (the
  // line runs on while nobody calls the port).
  void CatchUp() { Exchange(m_Apartment.Now()); }
  const std::vector<std::string>& Notes() const { return m_Notes; }

 private:
  // Moves bytes and replies along up to `until`, in time order.
  void Exchange(std::chrono::microseconds until);
  std::optional<std::chrono::microseconds> NextEvent() const;
  void ElapseUntil(std::chrono::microseconds time);

  ControllerModel& m_Model;
  VirtualApartment& m_Apartment;
  LinePacer m_ToController;
  LinePacer m_FromController;
  std::chrono::nanoseconds m_ByteTime{0};
  DrainBehaviour m_Drain;
  bool m_Connected = false;
  int32_t m_ReceiveTimeout = 10;
  std::string m_Received;
  std::vector<std::string> m_Notes;
};

}  // namespace kavrel::testing
