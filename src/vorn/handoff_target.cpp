#include "vorn/handoff_target.hpp"

#include <nlohmann/json.hpp>

#include "handoff/handoff.hpp"
#include "platform/self.hpp"
#include "platform/text.hpp"
#include "vorn/atomic_file.hpp"
#include "vorn/layout.hpp"

namespace vorn {

std::optional<std::filesystem::path> pending_handoff_target(const std::filesystem::path& home) {
  try {
    const auto text = read_whole_file(manifest_path(home));
    if (!text) return std::nullopt;
    const auto manifest = nlohmann::json::parse(*text, nullptr, false);
    if (manifest.is_discarded()) return std::nullopt;
    const auto install_text = handoff::extract_install_path(manifest);
    if (!install_text) return std::nullopt;
    // Hosts may write "/" on Windows too; the target is shown and started in native form.
    auto install_path = platform::path_from_utf8(*install_text).make_preferred();
    // A relative (or empty) install path would pick whatever binary the current directory
    // holds; only an absolute one names an installed copy.
    if (!install_path.is_absolute()) return std::nullopt;
    auto target = install_path / platform::path_from_utf8(kExecutableFileName);
    std::error_code unreadable;
    if (!std::filesystem::is_regular_file(target, unreadable)) return std::nullopt;
    if (handoff::is_same_file(target, platform::current_executable())) return std::nullopt;
    return target;
  } catch (const std::exception&) {
    // Not knowing which binary runs, or what is installed, means staying with this one.
    return std::nullopt;
  }
}

}  // namespace vorn
