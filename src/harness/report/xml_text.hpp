#pragma once
// Text as XML 1.0 carries it, shared by every XML writer of the harness.

#include <string>
#include <string_view>

namespace harness {

/// `text` escaped for XML 1.0 element content and attribute values alike: markup characters as
/// entities, line breaks and tabs as character references (attributes would fold them to
/// spaces), and U+FFFD in place of whatever XML 1.0 cannot carry or advises against (control
/// characters, U+FFFE, U+FFFF and the other noncharacters, bytes that are not UTF-8). Whatever
/// a test wrote, the document stays readable.
std::string xml_escape(std::string_view text);

}  // namespace harness
