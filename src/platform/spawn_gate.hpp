#pragma once
// Keeps starting a child apart from writing a file that may be executed (POSIX).

#include <shared_mutex>

namespace platform::detail {

/// A child started while this process holds a file open for writing inherits that descriptor
/// until its own exec, and while any process holds it, executing the file fails with "Text file
/// busy". Starting a child takes this lock shared (posix_spawn returns once the child has
/// exec'd); writing an executable takes it alone, from open to close.
std::shared_mutex& spawn_gate();

}  // namespace platform::detail
