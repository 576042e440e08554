#pragma once
// What the in-process tests of the delivery loop give it and set up for it: an output on a C++
// stream, and delivery records made by hand.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file.hpp"
#include "vorn/framing.hpp"
#include "vorn/inbox.hpp"

namespace vorn_test {

/// An output on a C++ stream, flushed after every write; a stream in a failed state fails it.
class StreamOutput final : public vorn::Output {
 public:
  explicit StreamOutput(std::ostream& out) : out_(out) {}
  std::error_code write(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_.flush();
    return out_ ? std::error_code{} : std::make_error_code(std::errc::io_error);
  }

 private:
  std::ostream& out_;
};

/// Records `name` as delivered in `record`, as a listener does once it wrote the message out,
/// `ago` before now (a negative `ago`: ahead of the clock).
inline void mark_delivered(const vorn::DeliveredSet& record, const std::string& name,
                           std::filesystem::file_time_type::duration ago = {}) {
  const auto marker = record.marker(name);
  std::filesystem::create_directories(marker.parent_path());
  platform::replace_file(marker, "");
  if (ago != ago.zero()) {
    std::filesystem::last_write_time(marker, std::filesystem::file_time_type::clock::now() - ago);
  }
}

}  // namespace vorn_test
