// Turns a message into the text sent on an INDI stream: one element, its
// attributes in double quotes, every outside text escaped, ending in a line
// break (clients read line by line as often as not).
#pragma once

#include <string>

#include "indi/xml_element.h"

namespace kavrel::indi {

std::string ToXml(const XmlElement& element);
// Escapes &, <, >, " and ' and drops the characters XML 1.0 cannot carry.
std::string EscapeXml(const std::string& text);

}  // namespace kavrel::indi
