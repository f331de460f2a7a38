#include "alpaca/api/device_state.h"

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
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  const auto sinceEpoch = std::chrono::floor<Ticks>(time.time_since_epoch());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const long ticks = static_cast<long>((sinceEpoch - seconds).count());
  std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ticks);
  return text;
}

Json DeviceStateValue(Focuser& focuser, std::chrono::system_clock::time_point now,
                      const std::function<void(const DriverError&)>& unknown) {
  Json state = Json::array();
  state.push_back(Item("IsMoving", focuser.IsMoving()));
  if (focuser.Absolute()) {
    try {
      state.push_back(Item("Position", focuser.position()));
    } catch (const DriverError& error) {
      unknown(error);
    }
  }
  state.push_back(Item("TimeStamp", IsoTimeStamp(now)));
  return state;
}

}  // namespace kavrel::alpaca
