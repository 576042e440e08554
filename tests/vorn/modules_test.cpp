// The messenger's building blocks in-process: command-line parsing, the listener record, the
// inbox and its delivery record, whole-file writes and the handoff target lookup.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "listed.hpp"
#include "listening.hpp"
#include "platform/file.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "vorn/cli.hpp"
#include "vorn/commands.hpp"
#include "vorn/handoff_target.hpp"
#include "vorn/inbox.hpp"
#include "vorn/layout.hpp"
#include "vorn/listener_record.hpp"
#include "vorn/manual.hpp"
#include "vorn/post.hpp"
#include "vorn/time_text.hpp"

using namespace std::chrono_literals;

// Calls the messenger's functions directly and compares what they return or throw with fixed
// expectations. Rows of cases drive much of it, and labels passed to the checks tell which row or
// value failed. The parsing, help, record and name tests work on values in memory. The delivery
// and handoff tests build their files in temporary directories of their own, so no state on disk
// passes from one test to another.
HARNESS_TEST(poll_options_parse_flags_and_pulse_interval_forms) {
  struct Case {
    std::vector<std::string> args;
    bool once, psyche, setup;
    std::chrono::milliseconds pulse;
  };
  // The last row gives the option twice: the later value wins, so 1 is replaced by 86400, which is
  // also the largest interval accepted. A fraction is kept to the millisecond, 0.25 becoming
  // 250ms.
  const Case cases[] = {
      {{"a", "listen"}, false, false, false, vorn::kDefaultPulseInterval},
      {{"a", "listen", "--once", "--psyche", "--pulse-interval", "2"}, true, true, false, 2s},
      {{"a", "listen", "--setup", "--pulse-interval=0.25"}, false, false, true, 250ms},
      {{"a", "listen", "--pulse-interval", "1", "--pulse-interval", "86400"},
       false,
       false,
       false,
       86400s},
  };
  for (const auto& c : cases) {
    const auto options = vorn::parse_poll(c.args);
    harness::require_eq(options.id, std::string{"a"});
    harness::require_eq(options.once, c.once, "once");
    harness::require_eq(options.psyche, c.psyche, "psyche");
    harness::require_eq(options.setup, c.setup, "setup");
    // Bare counts are compared, so both sides must be in milliseconds: the row's 2s is stored as
    // 2000.
    harness::require_eq(options.pulse_interval.count(), c.pulse.count(), "pulse interval");
  }
  // The help states the default that parsing leaves in place.
  vorn::PollOptions defaults;
  for (const text::Option& option : vorn::poll_option_table(defaults)) {
    if (option.name != "--pulse-interval") continue;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(defaults.pulse_interval);
    harness::require_contains(option.help, "(default " + std::to_string(seconds.count()) + ";");
  }
  // 86401 and 0.0001 lie just outside the range of 0.001 to 86400. " 2" would be in range if the
  // blank were skipped, so it must be refused for its form.
  for (const char* bad : {"86401", "0.0001", "inf", "", "1e9", " 2"}) {
    const std::vector<std::string> args{"a", "listen", "--pulse-interval", bad};
    harness::require_throws<vorn::UsageError>([&] { vorn::parse_poll(args); },
                                              harness::AnyException{},
                                              std::string{"pulse interval '"} + bad + "'");
  }
}

// One command line that must be refused, with the whole text of the error it must give.
struct PollUsageError {
  harness::RowName name;
  std::vector<std::string> args;
  const char* message;
};

// Options may stand before the id: in "--once a" the "a" is taken as the id, and the mode is what
// is missing. An option that ends the line lacks a value, while "--pulse-interval=" has an empty
// one and so gets the message about the range.
const PollUsageError kPollUsageErrors[] = {
    {"unknown_option", {"a", "listen", "--twice"}, "poll: unknown option '--twice'"},
    {"misspelt_option", {"a", "listen", "--onse"}, "poll: unknown option '--onse'"},
    {"value_for_a_flag", {"a", "listen", "--once=1"}, "poll: unknown option '--once=1'"},
    // After "--" nothing is an option.
    {"option_after_double_dash",
     {"a", "listen", "--", "--once"},
     "poll: unexpected argument '--once'"},
    {"extra_argument", {"a", "listen", "extra"}, "poll: unexpected argument 'extra'"},
    {"dash_argument", {"a", "listen", "-"}, "poll: unexpected argument '-'"},
    {"missing_mode", {"--once", "a"}, "poll: missing the mode 'listen' after the id"},
    {"missing_id", {"--once"}, "poll: missing <id>"},
    {"missing_value",
     {"a", "listen", "--once", "--pulse-interval"},
     "poll: --pulse-interval needs a value"},
    {"empty_value",
     {"a", "listen", "--pulse-interval="},
     "poll: --pulse-interval needs a number of seconds from 0.001 to 86400, got ''"},
};

HARNESS_TABLE_TEST(poll_usage_errors_keep_their_exact_texts, kPollUsageErrors,
                   const PollUsageError& c) {
  // Comparing with a string_view compares characters rather than pointers, and the whole text must
  // match, not just a part.
  harness::require_throws<vorn::UsageError>(
      [&] { vorn::parse_poll(c.args); },
      [&](const vorn::UsageError& error) { return error.what() == std::string_view{c.message}; });
}

HARNESS_TEST(help_lists_every_command_and_its_options_from_their_tables) {
  const std::string help = vorn::help_text();
  using harness::require_contains;
  for (const vorn::Command& command : vorn::commands()) {
    if (command.hidden) {
      harness::require_lacks(help, std::string{command.synopsis}, "hidden command");
      continue;
    }
    // The newline and two blanks tie the synopsis to the start of a help line, so a mention in
    // running text does not count.
    require_contains(help, "\n  " + std::string{command.synopsis}, "synopsis");
    // Only the first 40 characters must appear in one piece; substr takes a shorter text whole.
    require_contains(help, std::string{command.help.substr(0, 40)}, "help");
    for (const text::Option& option : command.options()) {
      std::string shown = "\n    " + std::string{option.name};
      if (!option.value_hint.empty()) shown += " " + std::string{option.value_hint};
      // The blank after the name or its hint ends it, so an option is not found inside a longer
      // one that begins alike.
      require_contains(help, shown + " ", std::string{command.name} + " option");
      require_contains(help, std::string{option.help.substr(0, 40)},
                       std::string{command.name} + " option's help");
    }
  }
}

HARNESS_TEST(listener_record_reads_the_seeded_layout_and_round_trips) {
  // The pid is the largest that 32 bits hold, and the heartbeat is left out, which must read as
  // empty rather than fail.
  const auto seeded = vorn::ListenerRecord::parse(
      R"({"vorn_id":"x","started":"2026-04-19T00:00:00Z","mode":"listen","pid":4294967295,)"
      R"("session_id":"test","state":"listener"})");
  const auto& record = harness::require_value(seeded, "seeded record");
  harness::require_eq(record.pid, std::uint32_t{4294967295u});
  harness::require_eq(record.session_id, std::string{"test"});
  harness::require_eq(record.heartbeat, std::string{});

  auto copy = record;
  copy.state = vorn::kStateStopped;
  copy.heartbeat = "2026-04-19T00:01:00Z";
  const auto text = copy.to_json();
  // The order of the keys is part of the layout: the id comes first, then the start time.
  HARNESS_REQUIRE(text.starts_with(R"({"vorn_id":"x","started":)"));
  HARNESS_REQUIRE(text.find('\n') == std::string::npos);
  const auto back = harness::require_value(vorn::ListenerRecord::parse(text), "round trip");
  harness::require_eq(back.state, std::string{"stopped"});
  harness::require_eq(back.heartbeat, copy.heartbeat);
  harness::require_eq(back.pid, copy.pid);

  // Parsing answers bad input with no value instead of an exception. 4294967296 is one past the
  // 32-bit range and must not wrap to 0; an id or a pid that is absent or of the wrong JSON type
  // also voids the record.
  for (const char* bad : {"", "NOT JSON", "[]", R"({"vorn_id":"x"})", R"({"vorn_id":"x","pid":-1})",
                          R"({"vorn_id":"x","pid":"12"})", R"({"vorn_id":"x","pid":4294967296})",
                          R"({"vorn_id":7,"pid":1})", R"({"pid":1})"}) {
    HARNESS_REQUIRE(!vorn::ListenerRecord::parse(bad).has_value());
  }
}

HARNESS_TEST(utc_timestamp_is_whole_seconds_in_utc) {
  const std::chrono::sys_days day = std::chrono::year{2026} / 4 / 19;
  // The fraction is cut off, not rounded: 5.999 seconds gives 05, not 06.
  harness::require_eq(vorn::utc_timestamp(day + 13h + 4min + 5s + 999ms),
                      std::string{"2026-04-19T13:04:05Z"});
}

HARNESS_TEST(message_names_sort_by_time_and_never_collide) {
  const auto now = std::chrono::system_clock::now();
  const auto a = vorn::new_message_name(now);
  // Made from the same instant as the first, so the time alone cannot tell the two names apart.
  const auto b = vorn::new_message_name(now);
  const auto later = vorn::new_message_name(now + 1us);
  HARNESS_REQUIRE(a != b);
  // Names compare as plain strings, so one microsecond must outweigh whatever else sets names of
  // the same instant apart.
  HARNESS_REQUIRE(a < later && b < later);
  HARNESS_REQUIRE(vorn::is_message_name(a));
  for (const char* name : {"x.msg", "01-2-3.msg"}) HARNESS_REQUIRE(vorn::is_message_name(name));
  for (const char* name : {".msg", ".tmp-1-2", ".x.msg", "x.msg.tmp", "x.txt", "msg"}) {
    HARNESS_REQUIRE(!vorn::is_message_name(name));
  }
}

HARNESS_TEST(delivered_set_survives_reload_and_skips_non_messages) {
  platform::TempDir dir;
  const auto inbox = dir.path() / "inbox";
  const auto first = vorn::post_message(inbox, "1");
  const auto second = vorn::post_message(inbox, "2");
  std::ofstream(inbox / ".tmp-99-0") << "half a message";
  std::ofstream(inbox / "notes.txt") << "not a message";
  {
    // The set goes out of scope before the reload, so the second one can learn of the delivery
    // only from disk.
    vorn::DeliveredSet delivered(dir.path() / "delivered");
    harness::require_eq(vorn_test::listed(delivered.undelivered(inbox)),
                        vorn_test::listed({first, second}));
    vorn_test::mark_delivered(delivered, first);
  }
  const vorn::DeliveredSet reloaded(dir.path() / "delivered");
  harness::require_eq(vorn_test::listed(reloaded.undelivered(inbox)), vorn_test::listed({second}));
  // Marking a message delivered leaves its file in the inbox; an inbox that does not exist lists
  // as empty.
  harness::require_eq(vorn::message_names(inbox).size(), std::size_t{2}, "messages stay");
  harness::require_eq(vorn::message_names(dir.path() / "no-inbox").size(), std::size_t{0});
}

HARNESS_TEST(handoff_target_only_for_an_absolute_install_path_holding_another_binary) {
  platform::TempDir install;
  // A copy of this very test binary stands in for a newer messenger.
  const auto staged = install.path() / platform::path_from_utf8(vorn::kExecutableFileName);
  platform::copy_file(platform::current_executable(), staged);
  platform::TempDir empty;
  // A link named like the messenger that leads back to the running binary is no other copy.
  platform::TempDir linked;
  // Where links cannot be made, the error is ignored and the directory stays empty, for which its
  // row expects the same result.
  std::error_code no_links;
  std::filesystem::create_symlink(
      platform::current_executable(),
      linked.path() / platform::path_from_utf8(vorn::kExecutableFileName), no_links);
  struct Case {
    const char* name;
    std::string manifest;  ///< empty: no manifest file
    bool pending;
  };
  const auto with_path = [](const std::filesystem::path& path) {
    // Forward slashes keep a Windows path free of backslashes, which JSON would read as escapes.
    return R"({"plugins":{"zembra@varnet":[{"installPath":")" + path.generic_string() + R"("}]}})";
  };
  const Case cases[] = {
      {"absolute path with a binary", with_path(install.path()), true},
      {"no manifest", "", false},
      {"not JSON", "NOT JSON", false},
      {"relative path", with_path("some/dir"), false},
      {"empty path", with_path(""), false},
      {"no binary there", with_path(empty.path()), false},
      {"a link to the running binary", with_path(linked.path()), false},
  };
  for (const auto& c : cases) {
    platform::TempDir home;
    if (!c.manifest.empty()) {
      std::filesystem::create_directories(vorn::manifest_path(home.path()).parent_path());
      // The temporary stream closes at the end of this statement, so the manifest is complete on
      // disk before the lookup. Its directory must exist already, as a stream creates none.
      std::ofstream(vorn::manifest_path(home.path())) << c.manifest;
    }
    const auto target = vorn::pending_handoff_target(home.path());
    harness::require_eq(target.has_value(), c.pending, c.name);
    if (target)
      harness::require_eq(platform::path_to_utf8(*target), platform::path_to_utf8(staged));
  }
}
