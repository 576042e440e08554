#include "vorn/handoff_target.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "handoff/handoff.hpp"
#include "platform/file.hpp"
#include "platform/self.hpp"
#include "platform/text.hpp"
#include "platform/trusted_file.hpp"
#include "vorn/layout.hpp"
#include "vorn/standard_error.hpp"

namespace vorn {
namespace {

constexpr std::size_t kMaxManifestBytes = 1 << 20;

// A refusal is said once in a process: a listener asks again at every pulse.
void say_refused(const std::filesystem::path& target, const std::string& why) {
  static std::mutex saying;
  static std::string said;
  auto text = "vorn: not handing over to " + platform::path_to_utf8(target) + ": " + why +
              "; running this copy";
  const std::lock_guard lock(saying);
  if (text == said) return;
  say_without_waiting(text + "\n");
  said = std::move(text);
}

}  // namespace

std::string manifest_text(const std::filesystem::path& home) {
  return platform::read_file(manifest_path(home), kMaxManifestBytes).bytes;
}

std::optional<std::filesystem::path> pending_handoff_target(const std::filesystem::path& home) {
  try {
    // Only a regular file of sane size is a manifest: a FIFO or a link to a device there must
    // neither hang nor swamp every command.
    const auto text = platform::read_file(manifest_path(home), kMaxManifestBytes);
    if (!text) return std::nullopt;
    const auto manifest = nlohmann::json::parse(text.bytes, nullptr, false);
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
    // Whoever could change the installed copy would run code as this user, root too.
    if (const auto why = platform::why_others_can_change(target)) {
      say_refused(target, *why);
      return std::nullopt;
    }
    return target;
  } catch (const std::exception&) {
    // Not knowing which binary runs, or what is installed, means staying with this one.
    return std::nullopt;
  }
}

}  // namespace vorn
