// A notice line of one focuser among several says which focuser it is about;
// with one focuser it stays as it was.
#pragma once

#include <functional>
#include <string>

namespace kavrel::alpaca {

using Notice = std::function<void(const std::string&)>;

inline Notice NamedNotice(Notice notice, const std::string& name, bool several) {
  if (!notice || !several) return notice;
  return [notice = std::move(notice), name](const std::string& line) {
    notice("focuser " + name + ": " + line);
  };
}

}  // namespace kavrel::alpaca
