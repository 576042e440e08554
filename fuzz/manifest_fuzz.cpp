// Arbitrary bytes through the JSON reader into the install-path lookup: the lookup never
// crashes, agrees with a plain reading of the document, and hands back a view into it.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "handoff/handoff.hpp"

namespace {

using nlohmann::json;

// manifest["plugins"][kPluginId][0]["installPath"], looked up with contains() and at().
std::optional<std::string> install_path_the_slow_way(const json& manifest) {
  const std::string plugin_id{handoff::kPluginId};
  if (!manifest.is_object() || !manifest.contains("plugins")) return std::nullopt;
  const json& plugins = manifest.at("plugins");
  if (!plugins.is_object() || !plugins.contains(plugin_id)) return std::nullopt;
  const json& records = plugins.at(plugin_id);
  if (!records.is_array() || records.empty()) return std::nullopt;
  const json& record = records.at(0);
  if (!record.is_object() || !record.contains("installPath")) return std::nullopt;
  const json& path = record.at("installPath");
  if (!path.is_string()) return std::nullopt;
  return path.get<std::string>();
}

// Whether `view` lies within one of the document's string values. Walks with an explicit stack:
// the reader accepts nesting deeper than a recursive walk would survive.
bool lies_in_a_string(const json& document, std::string_view view) {
  const std::less<const char*> before;
  std::vector<const json*> pending{&document};
  while (!pending.empty()) {
    const json* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      const auto& text = value->get_ref<const std::string&>();
      const char* begin = text.data();
      const char* end = text.data() + text.size();
      if (!before(view.data(), begin) && !before(end, view.data() + view.size())) return true;
    }
    if (value->is_structured()) {
      for (const json& child : *value) pending.push_back(&child);
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json manifest = json::parse(fuzz::as_text(data, size), nullptr, false);
  if (manifest.is_discarded()) return 0;
  const auto found = handoff::extract_install_path(manifest);
  const auto expected = install_path_the_slow_way(manifest);
  fuzz::require(found.has_value() == expected.has_value(), "found iff the slow lookup finds");
  if (found) {
    fuzz::require(*found == *expected, "same install path as the slow lookup");
    fuzz::require(lies_in_a_string(manifest, *found), "the view points into the document");
  }
  return 0;
}
