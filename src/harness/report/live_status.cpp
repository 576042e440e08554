#include "live_status.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "utf8_walk.hpp"

namespace harness {
namespace {

std::string seconds_text(std::chrono::duration<double> elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fs", elapsed.count());
  return text;
}

// `text` cut to `width` code points, its end replaced by "..." when cut; a stray byte shows
// as '?', which takes one column as the terminal's replacement would.
std::string fit(std::string_view text, std::size_t width) {
  std::string kept;
  std::size_t count = 0;
  std::size_t room_for_dots = 0;  // the size of `kept` that leaves three columns for "..."
  bool cut = false;
  const auto take = [&](std::string_view bytes) {
    if (cut) return;
    if (count + 3 <= width) room_for_dots = kept.size();
    cut = ++count > width;
    if (!cut) kept += bytes;
  };
  walk_utf8(
      text, [&](std::string_view bytes, char32_t) { take(bytes); },
      [&](unsigned char) { take("?"); });
  if (!cut || width < 3) return kept;
  return kept.substr(0, room_for_dots) + "...";
}

}  // namespace

void LiveStatus::test_started(const TestDescriptor& test, Clock::time_point at) {
  running_.emplace_back(&test, at);
}

void LiveStatus::test_finished(const TestDescriptor& test, bool failed) {
  ++done_;
  if (failed) ++failed_;
  // An ignored test finishes without having started.
  const auto running = std::ranges::find(running_, &test, &decltype(running_)::value_type::first);
  if (running != running_.end()) running_.erase(running);
}

std::string LiveStatus::text(Clock::time_point now, std::size_t width) const {
  std::string line = std::to_string(done_);
  if (total_ != 0) line += "/" + std::to_string(total_);
  line += " done";
  if (failed_ != 0) line += ", " + std::to_string(failed_) + " failed";
  line += ", " + seconds_text(now - started_);
  auto running = running_;
  std::ranges::stable_sort(running, {}, &decltype(running)::value_type::second);
  for (std::size_t i = 0; i < running.size(); ++i) {
    line += i == 0 ? "; running: " : ", ";
    line +=
        std::string(running[i].first->name) + " (" + seconds_text(now - running[i].second) + ")";
  }
  return fit(line, width);
}

}  // namespace harness
