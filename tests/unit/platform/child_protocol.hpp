#pragma once
// What the process tests and their child program agree on.

#include <cstddef>
#include <string>

namespace child_protocol {

/// The byte at `index` of what "flood" writes to `stream` (1 or 2): a pattern whose period
/// (251) is prime, so a lost, doubled or swapped block shows.
inline char flood_byte(std::size_t index, int stream) {
  return static_cast<char>((index + static_cast<std::size_t>(stream) * 100) % 251);
}

/// The first `count` bytes of what "flood" writes to `stream`.
inline std::string flood_bytes(std::size_t count, int stream) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = flood_byte(i, stream);
  return bytes;
}

}  // namespace child_protocol
