#pragma once
// The one way the messenger speaks on standard error.

#include <string_view>

namespace vorn {

class ErrorStream;

/// Writes `text` (whole lines, each ending in "\n") to standard error, past the C++ streams: for
/// a command's last words before it ends (its result, an error). A reader who takes nothing
/// holds the command only until a stop is requested (once interrupts
/// are caught; before that a stop ends the process anyway). While a SayThrough lives, the lines
/// go to its ErrorStream instead, which never waits. Never throws.
void say(std::string_view text) noexcept;

/// say() for a warning after which the command goes on: it never waits for standard error's
/// reader (see platform::write_standard_error_at_once). A warning that cannot go out at once is
/// dropped and counted, and the next line said, or the next SayThrough's stream, tells how many
/// ("vorn: N warnings were dropped"). Never throws.
void say_without_waiting(std::string_view text) noexcept;

/// While alive, say() hands its lines to `stream`: a running listener's standard error never
/// holds it up, whichever part of it speaks. One at a time in a process.
class SayThrough {
 public:
  explicit SayThrough(ErrorStream& stream) noexcept;
  ~SayThrough();
  SayThrough(const SayThrough&) = delete;
  SayThrough& operator=(const SayThrough&) = delete;
};

}  // namespace vorn
