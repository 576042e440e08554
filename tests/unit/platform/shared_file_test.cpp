// Shared files: two mappings of one file see each other's writes, through growth too.

#include "platform/shared_file.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "platform/temp_dir.hpp"

namespace {

// Checks that two SharedFile mappings of one file share their bytes and that each follows growth
// only when it maps again. One routine does this for a pair of mappings, writing a letter through
// one and looking for it through the other. The tests differ in how the pair is made, by path or
// from a file without a name, and in which openings must fail. The reader has to be built first,
// because it gives the file its size.
void fill(std::span<std::byte> bytes, char value) {
  std::ranges::fill(bytes, static_cast<std::byte>(value));
}

bool all_are(std::span<const std::byte> bytes, char value) {
  return std::ranges::all_of(bytes,
                             [&](std::byte b) { return b == static_cast<std::byte>(value); });
}

// `reader` made the file, 16 bytes; `writer` opened it by its name.
void check_two_mappings(platform::SharedFile& reader, platform::SharedFile& writer) {
  // The writer asked for 0 bytes, so these 16 come from the file itself.
  harness::require_eq(writer.bytes().size(), std::size_t{16}, "the size the first one gave it");
  HARNESS_REQUIRE(all_are(reader.bytes(), '\0'));

  fill(writer.bytes(), 'a');
  HARNESS_REQUIRE(all_are(reader.bytes(), 'a'));

  // 3 << 20 is 3145728 bytes.
  constexpr std::size_t kGrown = 3 << 20;  // past any first mapping or page
  writer.map_at_least(kGrown);
  harness::require_eq(writer.bytes().size(), kGrown);
  harness::require_eq(std::filesystem::file_size(reader.name()), std::uintmax_t{kGrown});
  HARNESS_REQUIRE(all_are(writer.bytes().first(16), 'a'));
  // Bytes added by growth read as zero, while the first 16 keep their 'a'.
  HARNESS_REQUIRE(all_are(writer.bytes().subspan(16), '\0'));
  fill(writer.bytes().last(100), 'z');

  // Growth through the writer leaves the reader's span at its old length.
  harness::require_eq(reader.bytes().size(), std::size_t{16}, "until it maps again");
  // A minimum of 0 asks for no growth, so the reader takes the file's current size and finds the
  // 'z' bytes at its new end.
  reader.map_at_least(0);
  harness::require_eq(reader.bytes().size(), kGrown);
  HARNESS_REQUIRE(all_are(reader.bytes().first(16), 'a'));
  HARNESS_REQUIRE(all_are(reader.bytes().last(100), 'z'));

  // Asking for less never shrinks it.
  writer.map_at_least(16);
  harness::require_eq(writer.bytes().size(), kGrown);
}

}  // namespace

HARNESS_TEST(a_grown_file_keeps_its_bytes_and_the_other_mapping_follows) {
  const platform::TempDir dir;
  const std::filesystem::path path = dir.path() / "shared";
  platform::SharedFile reader(path, 16);
  platform::SharedFile writer(path, 0);
  HARNESS_REQUIRE(reader.name() == path);
  check_two_mappings(reader, writer);
}

#ifndef _WIN32
HARNESS_TEST(a_file_without_a_name_opens_by_its_name_in_this_process) {
  platform::SharedFile reader(16);
  platform::SharedFile writer(reader.name(), 0);
  check_two_mappings(reader, writer);
}
#else
HARNESS_TEST(a_file_without_a_name_is_an_error_on_windows) {
  harness::require_throws<std::system_error>(
      [] { platform::SharedFile file(16); },
      [](const std::system_error& error) {
        return std::string_view(error.what()).starts_with("make a shared file");
      });
}
#endif

HARNESS_TEST(a_file_that_cannot_be_opened_is_an_error_naming_it) {
  const platform::TempDir dir;
  // The directory "missing" is never created, so the file cannot be created in it.
  const std::filesystem::path path = dir.path() / "missing" / "shared";
  harness::require_throws<std::system_error>([&] { platform::SharedFile file(path, 16); },
                                             [](const std::system_error& error) {
                                               const std::string_view what = error.what();
                                               return what.starts_with("open ") &&
                                                      what.find("shared") != std::string_view::npos;
                                             });
}
