// Which test what a test process wrote below the C++ streams belongs to: a piece goes to a test
// only when no other test can have written it, judged by the events seen around the marks that
// cut the output; everything else goes to the run's own output, said once.

#include "output_attribution.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "descriptor_capture.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "run_policy.hpp"

namespace {

using harness::DescriptorCapture;
using harness::OutputAttribution;
using Owners = OutputAttribution::Owners;

const harness::TestDescriptor kRows[] = {
    {"a", false, nullptr, "a.cpp", 1, 1, 1, 2, {}, {}, nullptr},
    {"b", false, nullptr, "a.cpp", 2, 1, 2, 2, {}, {}, nullptr},
};
const harness::TestDescriptor& kA = kRows[0];
const harness::TestDescriptor& kB = kRows[1];

// A mark the collect writes, and the one the test process writes as run `run` ends.
constexpr std::uint64_t kCollected = 1;
constexpr std::uint64_t test_end(std::uint64_t run) {
  return DescriptorCapture::kTestEndMark | run;
}

// The report and the run's own output, as lines in the order they came; the note that output
// went to the run stands as "note".
class Log final : public harness::Reporter {
 public:
  void run_started(const harness::RunStart&) override { lines += "run started\n"; }
  void test_started(const harness::TestDescriptor& test) override {
    lines += std::string("started ") + test.name + "\n";
  }
  void test_finished(const harness::TestResult& result) override {
    lines += std::string("finished ") + result.test->name + " [" + result.output.all() + "]\n";
  }
  void run_finished(const harness::RunSummary&) override { lines += "run finished\n"; }

  OutputAttribution::RunOutput run_output() {
    return [this](harness::StandardStream stream, std::string_view text) {
      if (text.starts_with("note: ")) {
        lines += "note\n";
        return;
      }
      lines += (stream == harness::StandardStream::out ? "run out [" : "run err [") +
               std::string(text) + "]\n";
    };
  }

  std::string lines;
};

// Feeds events written as "a+" (a starts), "a-" (a finishes) and "a*" (a finishes after it
// marked where its output ends).
void apply(OutputAttribution& attribution, const std::vector<const char*>& events) {
  for (const std::string event : events) {
    const harness::TestDescriptor& test = event[0] == 'a' ? kA : kB;
    if (event[1] == '+') {
      attribution.test_started(test);
      continue;
    }
    if (event[1] == '*') attribution.output_marked();
    attribution.test_finished({.test = &test});
  }
}

// Standard output cut at marks, nothing on standard error.
DescriptorCapture::MarkedOutput out(std::vector<DescriptorCapture::MarkedText> pieces) {
  return {.out = std::move(pieces), .err = {}};
}

}  // namespace

HARNESS_TEST(output_goes_to_the_one_test_that_can_have_written_it) {
  // Events before a collect, what it took, events the feed after it brings, and the report.
  struct Case {
    const char* name;
    std::vector<const char*> before;
    DescriptorCapture::MarkedOutput taken;
    std::vector<const char*> after;
    const char* report;
  };
  const Case cases[] = {
      {"one test ran", {"a+", "a-"}, out({{"x", kCollected}}), {}, "started a\nfinished a [x]\n"},
      {"two ran with no mark between them",
       {"a+", "a-", "b+", "b-"},
       out({{"x", kCollected}}),
       {},
       "started a\nfinished a []\nstarted b\nfinished b []\nnote\nrun out [x]\n"},
      {"the end mark of a test cuts between them",
       {"a+", "a*", "b+", "b-"},
       out({{"x", test_end(0)}, {"y", kCollected}}),
       {},
       "started a\nfinished a [x]\nstarted b\nfinished b [y]\n"},
      {"a test that started while the output was collected may have written it",
       {"a+", "a-"},
       out({{"x", kCollected}}),
       {"b+", "b-"},
       "started a\nfinished a []\nstarted b\nfinished b []\nnote\nrun out [x]\n"},
      {"no test ran", {}, out({{"x", kCollected}}), {}, "run out [x]\n"},
      {"a test without a mark of its own is reported as the next starts",
       {"a+", "a-", "b+"},
       out({{"x", kCollected}}),
       {},
       "started a\nfinished a []\nstarted b\nnote\nrun out [x]\n"},
  };
  for (const Case& c : cases) {
    Log log;
    OutputAttribution attribution(log, log.run_output(), Owners::tests);
    apply(attribution, c.before);
    attribution.settle([&] { return c.taken; }, [&] { apply(attribution, c.after); });
    attribution.release_all();
    harness::require_eq(log.lines, std::string(c.report), c.name);
  }
}

HARNESS_TEST(output_no_test_owns_goes_to_the_run_with_a_note_only_where_tests_ran) {
  struct Case {
    const char* name;
    Owners owners;
    std::vector<const char*> events;
    const char* report;
  };
  const Case cases[] = {
      {"tests one at a time, two ran",
       Owners::tests,
       {"a+", "a-", "b+", "b-"},
       "started a\nfinished a []\nstarted b\nfinished b []\nnote\nrun out [x]\nrun out [y]\n"},
      {"side by side, one ran",
       Owners::run,
       {"a+", "a-"},
       "started a\nfinished a []\nnote\nrun out [x]\nrun out [y]\n"},
      {"shown as written",
       Owners::run_as_asked,
       {"a+", "a-"},
       "started a\nfinished a []\nrun out [x]\nrun out [y]\n"},
  };
  for (const Case& c : cases) {
    Log log;
    OutputAttribution attribution(log, log.run_output(), c.owners);
    apply(attribution, c.events);
    // The second piece comes after every test ended: the run's, and no cause for a note.
    for (const char* text : {"x", "y"}) {
      attribution.settle([&] { return out({{text, kCollected}}); }, [] {});
    }
    attribution.release_all();
    harness::require_eq(log.lines, std::string(c.report), c.name);
  }
}

HARNESS_TEST(what_a_test_wrote_before_its_process_ended_goes_with_the_result_reported_for_it) {
  // The supervisor reports a crashed test after the process ended and its output was settled.
  Log log;
  OutputAttribution attribution(log, log.run_output(), Owners::tests);
  apply(attribution, {"a+", "a*", "b+"});
  attribution.settle(
      [] {
        return out({{"a's", test_end(0)}, {"b's last words", kCollected}});
      },
      [] {});
  apply(attribution, {"b-"});
  attribution.release_all();
  harness::require_eq(log.lines, std::string("started a\nfinished a [a's]\nstarted b\n"
                                             "finished b [b's last words]\n"));
}

HARNESS_TEST(a_piece_that_ends_where_a_test_ended_waits_for_that_tests_result) {
  // The test process marks the end of a test before it sends the test's result.
  Log log;
  OutputAttribution attribution(log, log.run_output(), Owners::tests);
  apply(attribution, {"a+"});
  attribution.settle([] { return out({{"a's", test_end(0)}, {"", kCollected}}); }, [] {});
  harness::require_eq(log.lines, std::string("started a\n"), "nothing placed yet");
  apply(attribution, {"a*", "b+"});
  attribution.settle(
      [] {
        return out({{"b's", test_end(1)}, {"", kCollected}});
      },
      [&] { apply(attribution, {"b*"}); });
  attribution.release_all();
  harness::require_eq(log.lines,
                      std::string("started a\nfinished a [a's]\nstarted b\nfinished b [b's]\n"));
}

HARNESS_TEST(the_notice_of_a_run_ended_at_once_is_the_runs_and_comes_before_its_summary) {
  // As written, and as a Windows C runtime writes it, with "\r\n" for each "\n".
  std::string with_carriage_returns;
  for (const char c : harness::RunPolicy::kEndedAtOnce) {
    with_carriage_returns += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  for (const std::string& notice :
       {std::string(harness::RunPolicy::kEndedAtOnce), with_carriage_returns}) {
    Log log;
    OutputAttribution attribution(log, log.run_output(), Owners::tests);
    apply(attribution, {"a+", "a-"});
    attribution.run_finished({});
    attribution.settle(
        [&] {
          return DescriptorCapture::MarkedOutput{.out = {}, .err = {{"x" + notice, kCollected}}};
        },
        [] {});
    attribution.release_all();
    harness::require_eq(log.lines,
                        "started a\nfinished a [x]\nrun err [" + notice + "]\nrun finished\n");
  }
}
