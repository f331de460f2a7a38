// Every number kavrel takes on its command line is decimal: digits 0-9, with
// a leading sign only where negative values exist. Empty text, prefixes such
// as 0x, and trailing junk are usage errors that say what is accepted;
// leading zeros are plain padding ("0100" is one hundred, never octal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class Validator;
}

namespace kavrel::cli {

// The value of `text` when it is such a number from `lowest` to `highest`.
std::optional<int64_t> ParseDecimal(std::string_view text, int64_t lowest, int64_t highest);

// A CLI11 transform for an integer option: refuses anything ParseDecimal
// refuses and hands CLI11 the value's plain digits, so its own reading (which
// would take 0x10 as sixteen and 010 as eight) never sees a prefix.
CLI::Validator DecimalNumber(int64_t lowest, int64_t highest);

}  // namespace kavrel::cli
