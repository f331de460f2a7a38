#include "indi/xml_writer.h"

namespace kavrel::indi {
namespace {

void Write(const XmlElement& element, std::string& out, int indent) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += '<';
  out += element.name;
  for (const auto& [key, value] : element.attributes) {
    out += ' ';
    out += key;
    out += "=\"";
    out += EscapeXml(value);
    out += '"';
  }
  if (element.children.empty() && element.text.empty()) {
    out += "/>\n";
    return;
  }
  out += '>';
  if (!element.children.empty()) {
    out += '\n';
    for (const XmlElement& child : element.children) Write(child, out, indent + 2);
    out.append(static_cast<std::size_t>(indent), ' ');
  } else {
    out += EscapeXml(element.text);
  }
  out += "</";
  out += element.name;
  out += ">\n";
}

}  // namespace

std::string EscapeXml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters other than tab and line breaks are not XML at all.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out += c;
    }
  }
  return out;
}

std::string ToXml(const XmlElement& element) {
  std::string out;
  Write(element, out, 0);
  return out;
}

}  // namespace kavrel::indi
