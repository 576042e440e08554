#pragma once
// JSON as the harness writes it, shared by the test listing and the event stream.

#include <nlohmann/json.hpp>
#include <string>

namespace harness {

using Json = nlohmann::ordered_json;

/// `value` as JSON text (`indent` as nlohmann's dump takes it: -1 for one line). Text that is
/// not UTF-8 (test output and names may be anything) is replaced with U+FFFD, not refused.
inline std::string json_text(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace harness
