/*
 * Splits a system clock reading into UTC date and time fields by calendar arithmetic alone, with
 * no time zone lookup.
 */
#include "indi/timestamp.h"

#include <cstdio>

namespace kavrel::indi {

std::string IndiTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past, so the remainder stays within 0 to 999 ms even before 1970.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  // Cut, not rounded: 960 ms gives 9, where 10 would print two digits.
  const auto tenths = duration_cast<milliseconds>(time - seconds).count() / 100;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(tenths));
  return text;
}

}  // namespace kavrel::indi
