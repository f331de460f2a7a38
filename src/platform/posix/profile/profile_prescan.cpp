#include "platform/posix/profile/profile_prescan.h"

#include "errors/errors.h"

namespace kavrel {
namespace {

[[noreturn]] void TooDeep(const std::string& filePath, int line, const std::string& what) {
  throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                    "The profile file " + filePath + " is damaged at line " + std::to_string(line) +
                        ": " + what +
                        ", deeper than a profile ever needs. Correct the file or remove it.");
}

}  // namespace

// Strings are skipped as TOML reads them: basic ("..." with backslash
// escapes) and literal ('...'), each also in its multi-line form of three
// quotes; single-line strings and comments end at the line's end.
void PrescanProfileText(std::string_view text, const std::string& filePath) {
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  In in = In::Code;
  int line = 1;
  int dotsOnLine = 0;
  int nesting = 0;
  auto startsWith = [&text](size_t at, std::string_view what) {
    return text.substr(at, what.size()) == what;
  };
  for (size_t at = 0; at < text.size(); ++at) {
    const char character = text[at];
    if (character == '\n') {
      ++line;
      dotsOnLine = 0;
      if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Code;
      continue;
    }
    switch (in) {
      case In::Comment:
        break;
      case In::Basic:
      case In::MultiBasic:
        if (character == '\\') {
          if (at + 1 < text.size() && text[at + 1] != '\n') ++at;  // the escaped character
        } else if (in == In::Basic && character == '"') {
          in = In::Code;
        } else if (in == In::MultiBasic && startsWith(at, "\"\"\"")) {
          in = In::Code;
          at += 2;
        }
        break;
      case In::Literal:
        if (character == '\'') in = In::Code;
        break;
      case In::MultiLiteral:
        if (startsWith(at, "'''")) {
          in = In::Code;
          at += 2;
        }
        break;
      case In::Code:
        if (character == '#') {
          in = In::Comment;
        } else if (startsWith(at, "\"\"\"")) {
          in = In::MultiBasic;
          at += 2;
        } else if (startsWith(at, "'''")) {
          in = In::MultiLiteral;
          at += 2;
        } else if (character == '"') {
          in = In::Basic;
        } else if (character == '\'') {
          in = In::Literal;
        } else if (character == '.') {
          if (++dotsOnLine >= kMostKeyParts) TooDeep(filePath, line, "a key of too many parts");
        } else if (character == '[' || character == '{') {
          if (++nesting > kMostNesting) TooDeep(filePath, line, "brackets nested too deep");
        } else if ((character == ']' || character == '}') && nesting > 0) {
          --nesting;
        }
        break;
    }
  }
}

}  // namespace kavrel
