/*
 * Works out how many processors this process may use: the smaller of its scheduler affinity and
 * its cgroup CPU quota, and at least 1. The process's own cgroup path is read first, then cpu.max
 * in that group and in each one above it. The parsers in detail work on text alone, and a file
 * that cannot be read counts as setting no limit.
 */
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "cpu_quota.hpp"
#include "platform/processors.hpp"

namespace platform {
namespace detail {

std::optional<unsigned> processors_of_cpu_max(std::string_view cpu_max) {
  const auto space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota_text = cpu_max.substr(0, space);
  std::string_view period_text = cpu_max.substr(space + 1);
  while (!period_text.empty() && (period_text.back() == '\n' || period_text.back() == ' ')) {
    period_text.remove_suffix(1);
  }
  unsigned long long quota = 0;
  unsigned long long period = 0;
  const auto parse = [](std::string_view text, unsigned long long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
  };
  if (quota_text == "max" || !parse(quota_text, quota) || !parse(period_text, period) ||
      period == 0 || quota == 0) {
    return std::nullopt;
  }
  // Rounds up: "150000 100000" gives 249999 / 100000 = 2, and a quota smaller than its period
  // still gives 1.
  const unsigned long long processors = (quota + period - 1) / period;
  return static_cast<unsigned>(std::min<unsigned long long>(processors, 1u << 20));
}

// The result is a view into the argument, whose text must outlive it.
std::optional<std::string_view> unified_cgroup_of(std::string_view proc_self_cgroup) {
  while (!proc_self_cgroup.empty()) {
    const auto end = proc_self_cgroup.find('\n');
    const std::string_view line = proc_self_cgroup.substr(0, end);
    if (line.starts_with("0::")) return line.substr(3);
    // Must come before the remove_prefix: npos + 1 wraps to 0, so an unterminated last line would
    // loop for ever.
    if (end == std::string_view::npos) break;
    proc_self_cgroup.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace detail

namespace {

std::string whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned affinity_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int count = CPU_COUNT(&set); count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The tightest quota of this process's cgroup and the ones above it: a limit set on a parent
// holds for every cgroup below it.
std::optional<unsigned> cgroup_processors() {
  // Kept in a named string because own points into it.
  const std::string cgroups = whole_file("/proc/self/cgroup");
  const auto own = detail::unified_cgroup_of(cgroups);
  if (!own) return std::nullopt;
  std::optional<unsigned> tightest;
  const std::filesystem::path root = "/sys/fs/cgroup";
  // relative_path drops the leading slash, as root / "/a" would be just "/a". For "/a/b" the
  // groups are a/b, a and the empty path, which is the root itself; hence the empty check after
  // the read.
  for (std::filesystem::path group = std::filesystem::path(*own).relative_path();;
       group = group.parent_path()) {
    if (const auto limit = detail::processors_of_cpu_max(whole_file(root / group / "cpu.max"))) {
      tightest = std::min(tightest.value_or(*limit), *limit);
    }
    if (group.empty()) break;
  }
  return tightest;
}

}  // namespace

unsigned usable_processors() {
  const unsigned affinity = affinity_processors();
  const auto quota = cgroup_processors();
  return std::max(1u, quota ? std::min(affinity, *quota) : affinity);
}

}  // namespace platform
