// The Alpaca focuser device API (/api/v1/focuser/0/<member>): each member is
// one row of a table that reads its parameters on the HTTP thread, makes one
// call into the Focuser on its apartment, and has its errors translated once.
// Device members answer NotConnected while the driver is not linked; the COM
// server keeps the driver's own behaviour for those.
#pragma once

#include <string>
#include <string_view>

#include "alpaca/parameters.h"
#include "alpaca/reply.h"
#include "driver/focuser.h"
#include "platform/apartment.h"

namespace kavrel::alpaca {

inline constexpr int kInterfaceVersion = 3;
inline constexpr const char* kDeviceName = "Kavrel";
inline constexpr const char* kDeviceDescription =
    "Kavrel ASCOM Focuser driver for serial focus controllers";

class DeviceApi {
 public:
  DeviceApi(Apartment& apartment, Focuser& focuser) : m_Apartment(apartment), m_Focuser(focuser) {}

  // 404 for a member that does not exist, 405 for the wrong method, 400 for
  // a missing or unreadable parameter, else 200 with the Alpaca body.
  HttpReply Handle(HttpMethod method, std::string_view member, const AlpacaParameters& parameters,
                   uint32_t serverTransactionId);

 private:
  Apartment& m_Apartment;
  Focuser& m_Focuser;
};

std::string DriverInfo();
std::string DriverVersion();

}  // namespace kavrel::alpaca
