#include "sandbox.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "harness/check.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/text.hpp"
#include "text/utf8.hpp"

namespace vorn_test {

std::string Run::describe() const {
  return "code=" + std::to_string(code) + " stdout='" + out + "' stderr='" + err + "'";
}

Sandbox::Sandbox() : dir_("vorn-test-") {
  std::filesystem::create_directories(home() / ".deziro" / "plugins");
}

std::filesystem::path Sandbox::listener_dir(std::string_view id) const {
  return plugin_home() / "vornery" / platform::path_from_utf8(id);
}

Run Sandbox::run(std::vector<std::string> args, EnvList env) const {
  const auto home_text = platform::path_to_utf8(home());
  EnvList all{{"HOME", home_text},
              {"USERPROFILE", home_text},
              {"ZEMBRA_HOME", platform::path_to_utf8(plugin_home())}};
  all.insert(all.end(), env.begin(), env.end());
  const platform::ProcessSpec spec{vorn_exe(), std::move(args), std::move(all)};
  const auto result =
      harness::step("failed to run vorn", [&] { return platform::run_captured(spec); });
  return {result.exit_code.value_or(-1), text::decode_utf8_lossy(result.stdout_bytes),
          text::decode_utf8_lossy(result.stderr_bytes)};
}

void Sandbox::write_manifest_text(std::string_view text) const {
  write_text(home() / ".deziro" / "plugins" / "installed_plugins.json", text);
}

void Sandbox::write_manifest(std::string_view install_path) const {
  const nlohmann::json manifest = {
      {"version", 2},
      {"plugins", {{"zembra@varnet", {{{"installPath", install_path}, {"version", "test"}}}}}}};
  write_manifest_text(manifest.dump());
}

void Sandbox::write_manifest(const std::filesystem::path& install_dir) const {
  write_manifest(std::string_view{platform::path_to_utf8(install_dir)});
}

std::filesystem::path Sandbox::seed_live_listener(std::string_view id) const {
  const auto dir = listener_dir(id);
  std::filesystem::create_directories(dir / "inbox");
  write_text(dir / "ready", "");
  write_text(dir / "info.json", R"({"vorn_id":")" + std::string{id} +
                                    R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
                                    std::to_string(platform::current_process_id()) +
                                    R"(,"session_id":"test","state":"listener"})");
  return dir;
}

std::filesystem::path vorn_exe() { return platform::path_from_utf8(VORN_EXE); }

std::filesystem::path stage_vorn(const std::filesystem::path& dir) {
  const auto copy = dir / vorn_exe().filename();
  platform::copy_file(vorn_exe(), copy);
  return copy;
}

void write_text(const std::filesystem::path& path, std::string_view bytes) {
  platform::replace_file(path, bytes);
}

std::string read_text(const std::filesystem::path& path) {
  auto content = platform::read_file(path);
  if (!content) {
    harness::fail("cannot read " + platform::path_to_utf8(path) + ": " + content.error.message());
  }
  return std::move(content.bytes);
}

std::uint64_t recorded_pid(const std::filesystem::path& record) {
  const auto text = read_text(record);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("pid") || !json["pid"].is_number_unsigned()) {
    harness::fail("no pid in " + platform::path_to_utf8(record) + ": " + text);
  }
  return json["pid"].get<std::uint64_t>();
}

bool make_fifo(const std::filesystem::path& path) {
  return platform::run_captured({"/usr/bin/mkfifo", {platform::path_to_utf8(path)}, {}})
             .exit_code == 0;
}

std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(dir, missing)) {
    if (entry.is_regular_file()) names.push_back(platform::path_to_utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

PollOutput parse_poll_output(std::string_view out) {
  PollOutput parsed;
  constexpr std::string_view kFrame = "MESSAGE ";
  constexpr std::string_view kPulse = "PULSE_TRIGGER\n";
  while (!out.empty()) {
    if (out.starts_with(kPulse)) {
      ++parsed.pulses;
      out.remove_prefix(kPulse.size());
      continue;
    }
    const auto line_end = out.find('\n');
    const auto line = out.substr(0, line_end);
    const auto space = line.rfind(' ');
    std::size_t size = 0;
    const bool framed =
        line.starts_with(kFrame) && line_end != out.npos && space > kFrame.size() &&
        std::from_chars(line.data() + space + 1, line.data() + line.size(), size).ec == std::errc{};
    if (!framed || out.size() < line_end + 1 + size + 1 || out[line_end + 1 + size] != '\n') {
      harness::fail("poll output is not framed: '" + std::string{out} + "'");
    }
    parsed.messages.push_back({std::string{line.substr(kFrame.size(), space - kFrame.size())},
                               std::string{out.substr(line_end + 1, size)}});
    out.remove_prefix(line_end + 1 + size + 1);
  }
  return parsed;
}

void require_contains(std::string_view text, std::string_view part, const std::string& context) {
  if (text.find(part) == text.npos) {
    harness::fail(context + ": expected '" + std::string{part} + "' in '" + std::string{text} +
                  "'");
  }
}

void require_lacks(std::string_view text, std::string_view part, const std::string& context) {
  if (text.find(part) != text.npos) {
    harness::fail(context + ": unexpected '" + std::string{part} + "' in '" + std::string{text} +
                  "'");
  }
}

}  // namespace vorn_test
