#include "alpaca/device_state.h"

#include <cstdio>
#include <ctime>

namespace kavrel::alpaca {

namespace {

Json Item(const char* name, Json value) {
  Json item = Json::object();
  item["Name"] = name;
  item["Value"] = std::move(value);
  return item;
}

}  // namespace

std::string IsoTimeStamp(std::chrono::system_clock::time_point time) {
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  long fraction = static_cast<long>(milliseconds % 1000);
  if (fraction < 0) {
    fraction += 1000;
    --seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
  return text;
}

Json DeviceStateValue(Focuser& focuser, std::chrono::system_clock::time_point now) {
  Json state = Json::array();
  state.push_back(Item("IsMoving", focuser.IsMoving()));
  if (focuser.Absolute()) state.push_back(Item("Position", focuser.position()));
  state.push_back(Item("TimeStamp", IsoTimeStamp(now)));
  return state;
}

}  // namespace kavrel::alpaca
