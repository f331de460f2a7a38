// The files of the control and setup pages (HTML, CSS, JavaScript, the icon), built
// into the program from src/alpaca/pages/web so the server needs no files at run
// time and serves nothing that a request could name on disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavrel::alpaca {

struct WebAsset {
  std::string_view name;
  std::string text;
};

const std::vector<WebAsset>& WebAssets();
// The asset called `name`, or nullptr.
const WebAsset* FindWebAsset(std::string_view name);
// "text/html; charset=utf-8" and so on, from the file name's ending.
std::string_view ContentTypeOf(std::string_view name);

}  // namespace kavrel::alpaca
