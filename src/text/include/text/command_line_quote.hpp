#pragma once
// Building a Windows command line. Portable, so that its rules are tested on every platform.

#include <string>
#include <vector>

namespace text {

/// The Windows command line that CommandLineToArgvW, and the C runtime's own split, turn back
/// into exactly `argv` (UTF-8, program name first). Arguments holding no space, tab, line
/// break or quote, and not empty, stand as they are; the others are put in quotes, with each
/// quote escaped by a backslash and each run of backslashes before a quote (or before the
/// closing one) doubled. The program name is split by simpler rules that know no escapes: it
/// is only quoted, when it holds a space or tab or is empty. Throws std::invalid_argument when
/// `argv` is empty or the program name holds a quote, which no file name can.
std::string quote_command_line(const std::vector<std::string>& argv);

}  // namespace text
