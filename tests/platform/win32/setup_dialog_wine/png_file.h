// Writes 24-bit RGB pixels as a PNG file with stored (uncompressed) deflate
// blocks, so the Wine checks need no image library to keep a screenshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrel::testing {

// `rgb` holds height rows of width * 3 bytes, top row first. False when the
// file cannot be written.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace kavrel::testing
