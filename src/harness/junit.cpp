/*
 * Writes the results of a run as a JUnit XML file. Each finished test is copied into a list in
 * memory, and only run_finished turns that list and the summary's counts into a document and puts
 * it in place of the target file; the other callbacks do nothing. A run that never reaches
 * run_finished therefore leaves the target as it was. A failed write or rename tries to remove the
 * temporary file and throws std::system_error.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/text.hpp"
#include "reporter.hpp"

namespace harness {
namespace {

// XML 1.0 text: markup characters as entities, line breaks as character references (they
// would otherwise be folded to spaces inside attributes), and whatever XML cannot carry
// (other control characters, bytes that are not UTF-8) as U+FFFD.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // A length of 0 marks a byte that starts no valid sequence: it alone is replaced and the
      // scan moves on by one, so the bytes 0xFF 'a' give U+FFFD and then a.
      const std::size_t length = platform::utf8_sequence_length(text, i);
      out += length != 0 ? text.substr(i, length) : "\xEF\xBF\xBD";
      i += length != 0 ? length : 1;
      continue;
    }
    switch (byte) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += byte < 0x20 ? "\xEF\xBF\xBD" : std::string(1, static_cast<char>(byte));
    }
    ++i;
  }
  return out;
}

std::string utf8_of(const std::filesystem::path& path) {
  // u8string gives UTF-8 on each platform, where string() on Windows would use the native narrow
  // encoding; its char8_t units are copied one by one into plain chars.
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::string seconds(std::chrono::duration<double> elapsed) {
  char text[32];
  // Milliseconds are the finest step kept: 1.2346 becomes 1.235. snprintf cuts off at the buffer's
  // size rather than write past it.
  std::snprintf(text, sizeof text, "%.3f", elapsed.count());
  return text;
}

class JunitReporter final : public Reporter {
 public:
  JunitReporter(std::filesystem::path path, std::string suite)
      : path_(std::move(path)), suite_(std::move(suite)) {}

  void run_started(const RunStart&) override {}

  void test_started(const TestDescriptor&) override {}

  void test_finished(const TestResult& result) override {
    cases_.push_back(
        {result.test->name, result.status, result.message, result.output, result.elapsed});
  }

  void test_notice(const TestDescriptor&, std::string_view) override {}

  void run_finished(const RunSummary& summary) override { write(document(summary)); }

  void flush() override {}

 private:
  // Owns copies of its strings, so the report needs nothing from a TestResult once test_finished
  // returns.
  struct Case {
    std::string name;
    Status status;
    std::string message, output;
    std::chrono::duration<double> elapsed;
  };

  std::string document(const RunSummary& summary) const {
    const std::string suite = xml_escape(suite_);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    xml += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(cases_.size()) +
           "\" failures=\"" + std::to_string(summary.failed) + "\" errors=\"" +
           std::to_string(summary.interrupted) + "\" skipped=\"" + std::to_string(summary.ignored) +
           "\" time=\"" + seconds(summary.elapsed) + "\">\n";
    for (const Case& c : cases_) {
      xml += "    <testcase name=\"" + xml_escape(c.name) + "\" classname=\"" + suite +
             "\" time=\"" + seconds(c.elapsed) + "\">\n";
      if (c.status == Status::failed) {
        const std::string message = xml_escape(c.message);
        xml += "      <failure message=\"" + message + "\">" + message + "</failure>\n";
      } else if (c.status == Status::interrupted) {
        xml += "      <error type=\"interrupted\" message=\"" + xml_escape(c.message) + "\"/>\n";
      } else if (c.status == Status::ignored) {
        xml += "      <skipped/>\n";
      }
      if (!c.output.empty()) {
        xml += "      <system-out>" + xml_escape(c.output) + "</system-out>\n";
      }
      xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
  }

  // Readers never see half a report: the text goes to a file beside the target first.
  void write(const std::string& xml) const {
    // The suffix goes after the whole name (results.xml.tmp), which keeps the file in the target's
    // directory, so the rename does not have to cross file systems.
    std::filesystem::path temporary = path_;
    temporary += ".tmp";
    {
      // The inner block closes the file before the rename, which Windows may refuse for an open
      // file. Binary mode keeps '\n' as one byte.
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      // The flush brings buffered write errors out now, so that the check below sees them as well
      // as a failed open.
      if (file) file.write(xml.data(), static_cast<std::streamsize>(xml.size())).flush();
      if (!file) {
        // Taken before the removal, which may overwrite errno.
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::system_error(error, std::generic_category(), "write " + utf8_of(temporary));
      }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path_, error);
    if (error) {
      // The removal's own error is dropped so that the rename's is the one thrown.
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw std::system_error(error, "rename " + utf8_of(temporary) + " to " + utf8_of(path_));
    }
  }

  std::filesystem::path path_;
  std::string suite_;
  std::vector<Case> cases_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(std::filesystem::path path, std::string suite) {
  return std::make_unique<JunitReporter>(std::move(path), std::move(suite));
}

}  // namespace harness
