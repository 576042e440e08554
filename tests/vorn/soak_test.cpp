// Soak runs, which the ordinary test command leaves out (they are ignored; scripts/soak runs
// them, and CTest runs a short round of each): a listener killed at random moments while
// senders write, and the integration suite killed at random moments. VORN_SOAK_MESSAGES
// (messages per sender, default 1000) and VORN_SOAK_KILLS (default 20) set their sizes. Linux
// only: they signal processes and read /proc.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <source_location>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "sandbox.hpp"
#include "support/files.hpp"
#include "text/whole_number.hpp"

using namespace std::chrono_literals;
using vorn_test::ConcurrentRun;
using vorn_test::Run;
using vorn_test::Sandbox;

namespace {

// A size from the environment, or `fallback` when it is unset or empty.
unsigned setting(const char* name, unsigned fallback) {
  const auto text = platform::environment_variable(name);
  if (!text || text->empty()) return fallback;
  const auto value = text::whole_number<unsigned>(*text);
  if (!value || *value == 0) {
    harness::fail(std::string{name} + " must be a whole number above 0, got '" + *text + "'");
  }
  return *value;
}

// What a soak found, told as it is found. Problems fail the test at the end, all together, so
// that one run shows every kind of fault; notes are what a kill is expected to leave.
class Findings {
 public:
  void ok(const std::string& text) { std::cout << "  ok    " << text << std::endl; }
  void note(const std::string& text) { std::cout << "  note  " << text << std::endl; }
  void problem(const std::string& text) {
    std::cout << "  FAIL  " << text << std::endl;
    problems_.push_back(text);
  }
  void conclude(std::source_location where = std::source_location::current()) const {
    if (problems_.empty()) return;
    std::string all;
    for (const auto& problem : problems_) all += "\n" + problem;
    harness::fail(std::to_string(problems_.size()) + " problem(s):" + all, where);
  }

 private:
  std::vector<std::string> problems_;
};

// The first five of `items`, one a line, and how many more there are.
std::string sample(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size() && i < 5; ++i) text += "\n        | " + items[i];
  if (items.size() > 5) text += "\n        | and " + std::to_string(items.size() - 5) + " more";
  return text;
}

void random_sleep(std::chrono::milliseconds below) {
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<long long> pick(0, below.count() - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(pick(random)));
}

// Sends SIG`signal` ("KILL", "TERM") to process `pid`.
void send_signal(std::uint64_t pid, const std::string& signal) {
  platform::run_captured({"/bin/kill", {"-" + signal, std::to_string(pid)}, {}});
}

bool is_present(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// One run of a listener, stopped by a signal.
struct Life {
  std::unique_ptr<ConcurrentRun> run;
  std::uint64_t pid = 0;
  std::string ended_by;  // "KILL" or "TERM"

  // A test that failed half-way leaves no listener running, which the run's thread would wait
  // for for ever.
  ~Life() {
    if (run && !run->done() && pid != 0) send_signal(pid, "KILL");
  }
};

// Reads each listener life's output with the suites' own framing, and checks that every sent
// message arrived once per life, again only after a life that a SIGKILL ended. Returns the
// body framed under each name.
std::map<std::string, std::string> check_deliveries(const std::vector<std::unique_ptr<Life>>& lives,
                                                    const std::set<std::string>& sent,
                                                    Findings& findings) {
  std::map<std::string, std::string> body_of;        // name -> body, as framed
  std::map<std::string, std::size_t> last_delivery;  // name -> the life that delivered it last
  std::vector<std::string> twice, again_after_term, differing, unframed, term_failed, errors;
  int cut = 0, again_after_kill = 0;
  for (std::size_t n = 0; n < lives.size(); ++n) {
    const Life& life = *lives[n];
    const Run& run = life.run->finish("a listener");
    const auto which = "life " + std::to_string(n + 1);
    if (life.ended_by == "TERM" && run.code != 0) {
      term_failed.push_back(which + ": " + run.describe());
    }
    if (!run.err.empty()) errors.push_back(which + ": " + run.err);
    vorn_test::PollOutput output;
    try {
      output = vorn_test::parse_poll_output(run.out, vorn_test::Ending::may_be_cut);
    } catch (const harness::TestFailure& failure) {
      unframed.push_back(which + ": " + failure.message().substr(0, 300));
      continue;
    }
    if (output.cut && life.ended_by == "KILL") ++cut;
    if (output.cut && life.ended_by != "KILL") unframed.push_back(which + ": cut short");
    std::set<std::string> this_life;
    for (const auto& [name, body] : output.messages) {
      if (!this_life.insert(name).second) twice.push_back(which + ": " + name);
      if (const auto known = body_of.find(name); known != body_of.end() && known->second != body) {
        differing.push_back(name + ": '" + known->second + "', then '" + body + "'");
      }
      body_of[name] = body;
      if (const auto last = last_delivery.find(name); last != last_delivery.end()) {
        if (lives[last->second]->ended_by == "KILL") {
          ++again_after_kill;
        } else {
          again_after_term.push_back(which + ": " + name);
        }
      }
      last_delivery[name] = n;
    }
  }
  const auto report = [&](const std::vector<std::string>& found, const std::string& what) {
    if (!found.empty()) {
      findings.problem(what + ": " + std::to_string(found.size()) + sample(found));
    }
  };
  report(unframed, "output that is not framed");
  report(term_failed, "lives that did not exit 0 on SIGTERM");
  report(errors, "listeners wrote errors");
  report(twice, "delivered twice within one listener life");
  report(again_after_term, "delivered again after a clean stop");
  report(differing, "one message delivered with two bodies");
  if (cut != 0) {
    findings.note("frames cut short by a SIGKILL (delivered again later): " + std::to_string(cut));
  }
  if (again_after_kill != 0) {
    findings.note("delivered again in a later life: " + std::to_string(again_after_kill) +
                  " after a life that a SIGKILL ended");
  }

  std::set<std::string> delivered;
  for (const auto& [name, body] : body_of) delivered.insert(body);
  std::vector<std::string> lost, unknown;
  std::ranges::set_difference(sent, delivered, std::back_inserter(lost));
  std::ranges::set_difference(delivered, sent, std::back_inserter(unknown));
  report(unknown, "delivered but never sent");
  if (lost.empty()) {
    findings.ok("none lost: all " + std::to_string(sent.size()) + " delivered");
  } else {
    findings.problem("lost: " + std::to_string(lost.size()) + " messages never delivered" +
                     sample(lost));
  }
  if (twice.empty()) findings.ok("none delivered twice within one listener life");
  return body_of;
}

// No half-written file: the inbox holds only whole messages, each once and exactly as sent, and
// every frame carried its file's bytes.
void check_inbox(const std::filesystem::path& dir, const std::set<std::string>& sent,
                 const std::map<std::string, std::string>& body_of, Findings& findings) {
  std::vector<std::string> others, differing, temporary;
  std::multiset<std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "inbox")) {
    const auto name = platform::path_to_utf8(entry.path().filename());
    if (!entry.is_regular_file() || !name.ends_with(".msg")) {
      others.push_back(name);
    } else {
      held.insert(vorn_test::read_text(entry.path()));
    }
  }
  if (!others.empty()) findings.problem("other files in the inbox:" + sample(others));
  if (const std::multiset<std::string> expected(sent.begin(), sent.end()); held == expected) {
    findings.ok("the inbox holds each message once, exactly as sent");
  } else {
    std::vector<std::string> missing, extra;
    std::ranges::set_difference(expected, held, std::back_inserter(missing));
    std::ranges::set_difference(held, expected, std::back_inserter(extra));
    findings.problem("the inbox does not match what was sent: missing" + sample(missing) +
                     "\n      extra or repeated" + sample(extra));
  }
  for (const auto& [name, body] : body_of) {
    const auto file = dir / "inbox" / platform::path_from_utf8(name);
    if (!is_present(file) || vorn_test::read_text(file) != body) differing.push_back(name);
  }
  if (!differing.empty()) {
    findings.problem("frames that differ from their file:" + sample(differing));
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const auto name = platform::path_to_utf8(entry.path().filename());
    if (name.starts_with(".tmp-")) temporary.push_back(name);
  }
  if (!temporary.empty()) {
    findings.note("temporary files left by a SIGKILL during a record write: " +
                  std::to_string(temporary.size()));
  }
}

}  // namespace

HARNESS_TEST(output_cut_short_by_a_kill_is_told_from_output_that_is_not_framed) {
  struct Case {
    const char* out;
    bool framed;  // whole, or cut short at the end
    bool cut;
  };
  const Case cases[] = {
      {"MESSAGE a.msg 2\nhi\n", true, false},
      {"MESSAGE a.msg 2\nhi\nMESS", true, true},
      {"MESSAGE a.msg 2\nhi\nMESSAGE b.msg 5", true, true},
      {"MESSAGE a.msg 2\nhi\nMESSAGE b.msg 5\nhel", true, true},
      {"MESSAGE a.msg 2\nhi\nMESSAGE b.msg 5\nhello", true, true},
      {"MESSAGE a.msg 2\nhi\nPULSE_TRIG", true, true},
      {"MESSAGE a.msg 1\nhi\n", false, false},
      {"MESSAGE a.msg 2x\nhi\n", false, false},
      {"MESSAGE a.msg 99999999999999999999999\nhi\n", false, false},
      {"MESSAGE a.msg 2\nhi\nstray", false, false},
      {"MESSAGE a.msg 2\nhi\nstray\nMESSAGE b.msg 1\nb\n", false, false},
  };
  const auto parses = [](std::string_view out, vorn_test::Ending ending) {
    try {
      return std::optional{vorn_test::parse_poll_output(out, ending)};
    } catch (const harness::TestFailure&) {
      return std::optional<vorn_test::PollOutput>{};
    }
  };
  for (const auto& c : cases) {
    const auto output = parses(c.out, vorn_test::Ending::may_be_cut);
    harness::require_eq(output.has_value(), c.framed, c.out);
    if (!output) continue;
    harness::require_eq(output->cut, c.cut, c.out);
    harness::require_eq(output->messages.size(), std::size_t{1}, c.out);
    harness::require_eq(output->messages[0].body, std::string{"hi"}, c.out);
    harness::require_eq(parses(c.out, vorn_test::Ending::whole).has_value(), !c.cut, c.out);
  }
}

HARNESS_IGNORED_TEST(a_listener_killed_at_random_moments_under_many_senders_loses_nothing,
                     "a soak: scripts/soak runs it, VORN_SOAK_MESSAGES sets its size") {
  constexpr unsigned kSenders = 8;
  const unsigned per_sender = setting("VORN_SOAK_MESSAGES", 1000);
  const std::size_t total = std::size_t{kSenders} * per_sender;
  std::cout << "messages: " << kSenders << " senders x " << per_sender
            << " messages; the listener killed and restarted" << std::endl;
  Findings findings;
  Sandbox sandbox;
  const auto dir = sandbox.listener_dir("soak");
  std::vector<std::unique_ptr<Life>> lives;

  // Up once its record names it (a killed life leaves the record and `ready` behind).
  const auto start_listener = [&] {
    const std::uint64_t before = lives.empty() ? 0 : lives.back()->pid;
    auto& life = *lives.emplace_back(std::make_unique<Life>());
    life.run = std::make_unique<ConcurrentRun>(
        sandbox, std::vector<std::string>{"poll", "soak", "listen", "--pulse-interval", "0.2"});
    const auto is_up = [&] {
      return is_present(dir / "ready") && is_present(dir / "info.json") &&
             vorn_test::recorded_pid(dir / "info.json") != before;
    };
    test_support::wait_for([&] { return life.run->done() || is_up(); }, "a listener");
    if (!is_up()) harness::fail("a listener ended at once: " + life.run->finish("").describe());
    life.pid = vorn_test::recorded_pid(dir / "info.json");
  };
  const auto stop_listener = [&](const std::string& signal) {
    Life& life = *lives.back();
    life.ended_by = signal;
    send_signal(life.pid, signal);
    life.run->finish("a listener");
  };

  std::set<std::string> sent;
  for (unsigned s = 1; s <= kSenders; ++s) {
    for (unsigned i = 1; i <= per_sender; ++i) {
      sent.insert("s" + std::to_string(s) + "-m" + std::to_string(i));
    }
  }
  start_listener();
  const auto start = std::chrono::steady_clock::now();
  std::atomic<unsigned> senders_left{kSenders};
  std::vector<std::string> send_failures[kSenders];
  {
    std::vector<std::jthread> senders;  // stopped and joined even when the test fails
    for (unsigned s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s](std::stop_token stop) {
        for (unsigned i = 1; i <= per_sender && !stop.stop_requested(); ++i) {
          const auto text = "s" + std::to_string(s + 1) + "-m" + std::to_string(i);
          try {
            const auto run = sandbox.run({"send", "soak", text});
            if (run.code != 0) send_failures[s].push_back(text + ": " + run.describe());
          } catch (const std::exception& error) {
            send_failures[s].push_back(text + ": " + error.what());
          }
        }
        --senders_left;
      });
    }
    for (std::string signal = "KILL"; senders_left != 0;
         signal = signal == "KILL" ? "TERM" : "KILL") {
      random_sleep(800ms);
      stop_listener(signal);
      start_listener();
    }
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  // The last life delivers what is left, then stops cleanly.
  const auto delivered = [&] {
    const auto names = vorn_test::file_names(dir / "delivered");
    return std::ranges::count_if(names,
                                 [](const std::string& name) { return name.ends_with(".msg"); });
  };
  for (int i = 0; i < 6000 && static_cast<std::size_t>(delivered()) < total; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  if (static_cast<std::size_t>(delivered()) < total) {
    findings.problem("the last listener did not deliver all within 60 s");
  }
  stop_listener("TERM");

  const auto ended_by = [&](const char* signal) {
    return std::ranges::count_if(lives, [&](const auto& life) { return life->ended_by == signal; });
  };
  findings.ok("sent " + std::to_string(total) + " messages in " + std::to_string(seconds.count()) +
              " s, across " + std::to_string(lives.size()) + " listener lives (" +
              std::to_string(ended_by("KILL")) + " ended by SIGKILL, " +
              std::to_string(ended_by("TERM")) + " by SIGTERM)");
  std::vector<std::string> failed_sends;
  for (const auto& failures : send_failures) {
    failed_sends.insert(failed_sends.end(), failures.begin(), failures.end());
  }
  if (!failed_sends.empty()) {
    findings.problem(std::to_string(failed_sends.size()) + " sends failed:" + sample(failed_sends));
  }
  check_inbox(dir, sent, check_deliveries(lives, sent, findings), findings);
  findings.conclude();
}

namespace {

// A running process: its id and command line.
struct Process {
  std::uint64_t pid;
  std::string command;
};

// The processes of session `session` (the suite and whatever it started, even once another
// process took them over), from /proc.
std::vector<Process> session_processes(std::uint64_t session) {
  std::vector<Process> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto pid = text::whole_number<std::uint64_t>(entry.path().filename().string());
    if (!pid) continue;
    // "pid (name) state ppid pgrp session ...": the name may hold anything, so read after its
    // last ')'. A process that ends meanwhile leaves nothing to read.
    const std::string stat = platform::read_file(entry.path() / "stat").bytes;
    std::istringstream fields(stat.substr(std::min(stat.rfind(')') + 1, stat.size())));
    std::string state;
    std::uint64_t parent = 0, group = 0, its_session = 0;
    if (!(fields >> state >> parent >> group >> its_session) || its_session != session) continue;
    std::string command = platform::read_file(entry.path() / "cmdline").bytes;
    std::ranges::replace(command, '\0', ' ');
    found.push_back({*pid, command.substr(0, 150)});
  }
  return found;
}

std::vector<std::string> entries_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(platform::path_to_utf8(entry.path().filename()));
  }
  return names;
}

}  // namespace

HARNESS_IGNORED_TEST(the_integration_suite_killed_at_random_moments_leaves_nothing_after_sigterm,
                     "a soak: scripts/soak runs it, VORN_SOAK_KILLS sets its size") {
  const unsigned kills = setting("VORN_SOAK_KILLS", 20);
  std::cout << "kill: the suite (--test-threads 2) killed " << kills
            << " times at a random moment, SIGTERM and SIGKILL in turn" << std::endl;
  Findings findings;
  const platform::TempDir work("vorn-soak-");
  for (unsigned round = 1; round <= kills; ++round) {
    const std::string signal = round % 2 == 0 ? "KILL" : "TERM";
    const auto tmp = work.path() / ("tmp-" + std::to_string(round));
    const auto pid_file = work.path() / ("pid-" + std::to_string(round));
    std::filesystem::create_directories(tmp);
    // A session of its own, so that everything it starts can be found after it is gone; its
    // output goes to a file, so that nothing it leaves running holds this run up.
    ConcurrentRun suite([&] {
      const auto result = platform::run_captured(
          {"/usr/bin/setsid",
           {"--wait", "/bin/sh", "-c", R"(echo $$ >"$1"; shift; exec "$@" >"$0" 2>&1)",
            platform::path_to_utf8(work.path() / "suite.log"), platform::path_to_utf8(pid_file),
            HANDOFF_INTEGRATION_EXE, "--test-threads", "2"},
           {{"TMPDIR", platform::path_to_utf8(tmp)}, {"TEST_TMPDIR", ""}}});
      return Run{result.exit_code.value_or(-1), result.stdout_bytes, result.stderr_bytes};
    });
    std::optional<std::uint64_t> pid;
    test_support::wait_for(
        [&] {
          const auto text = platform::read_file(pid_file).bytes;
          if (text.ends_with('\n')) {
            pid = text::whole_number<std::uint64_t>(text.substr(0, text.size() - 1));
          }
          return pid.has_value() || suite.done();
        },
        "the suite's start");
    if (!pid) harness::fail("the suite did not start: " + suite.finish("the suite").describe());
    random_sleep(2000ms);  // the suite takes a little over 2 s at two threads
    send_signal(*pid, signal);
    const auto code = suite.finish("the suite").code;
    const auto at_once = session_processes(*pid);
    for (int i = 0; i < 500 && !session_processes(*pid).empty(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    const auto later = session_processes(*pid);
    const auto left = entries_in(tmp);
    const auto summary = "kill " + std::to_string(round) + " (SIG" + signal + ", status " +
                         std::to_string(code) + "):";
    if (at_once.empty() && left.empty()) {
      findings.ok(summary + " nothing left" +
                  (code == 0 ? " (the suite had ended before the kill)" : ""));
      continue;
    }
    // SIGKILL cannot be caught: the suite cannot remove its directories or stop its children.
    const auto report = [&](const std::string& text) {
      signal == "KILL" ? findings.note(text) : findings.problem(text);
    };
    if (!at_once.empty()) {
      std::vector<std::string> commands;
      for (const auto& process : at_once) {
        commands.push_back(std::to_string(process.pid) + " " + process.command);
      }
      report(summary + " " + std::to_string(at_once.size()) +
             " process(es) still running right after, " + std::to_string(later.size()) +
             " after 5 s" + sample(commands));
    }
    if (!left.empty()) {
      report(summary + " " + std::to_string(left.size()) + " entries left in TMPDIR" +
             (signal == "KILL" ? " (expected after SIGKILL: nothing can remove them)" : "") +
             sample(left));
    }
    // Whatever still runs was started by this test: end it before the next round.
    for (const auto& process : later) send_signal(process.pid, "KILL");
  }
  findings.conclude();
}
