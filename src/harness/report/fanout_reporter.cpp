/*
 * Passes each event to the added reporters one after another, in the order they were added. An
 * exception from one reporter ends the loop and reaches the caller, so the reporters after it miss
 * that event; run_finished alone goes on to the rest first.
 */
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "reporter.hpp"

namespace harness {

void FanoutReporter::add(std::unique_ptr<Reporter> reporter) {
  reporters_.push_back(std::move(reporter));
}

void FanoutReporter::run_started(const RunStart& start) {
  for (auto& r : reporters_) r->run_started(start);
}

void FanoutReporter::test_started(const TestDescriptor& test) {
  for (auto& r : reporters_) r->test_started(test);
}

void FanoutReporter::test_finished(const TestResult& result) {
  for (auto& r : reporters_) r->test_finished(result);
}

void FanoutReporter::test_notice(const TestDescriptor& test, std::string_view text) {
  for (auto& r : reporters_) r->test_notice(test, text);
}

void FanoutReporter::suite_output(StandardStream stream, std::string_view text) {
  for (auto& r : reporters_) r->suite_output(stream, text);
}

void FanoutReporter::run_finished(const RunSummary& summary) {
  // Only the first exception is kept and rethrown after the loop; a later one is dropped.
  std::exception_ptr first_error;
  for (auto& r : reporters_) {
    try {
      r->run_finished(summary);
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
  }
  if (first_error) std::rethrow_exception(first_error);
}

void FanoutReporter::flush() {
  for (auto& r : reporters_) r->flush();
}

}  // namespace harness
