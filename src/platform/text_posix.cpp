#include "platform/text.hpp"
#include "text/utf8.hpp"

namespace platform {

// POSIX paths are bytes, most often UTF-8 already.
std::string path_to_utf8(const std::filesystem::path& path) {
  return text::decode_utf8_lossy(path.native());
}

std::optional<std::string> exact_name_text(const std::filesystem::path& name) {
  return name.native();
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

}  // namespace platform
