#pragma once
// --list: the selected tests, without running them.

#include <iosfwd>
#include <span>

#include "options.hpp"
#include "selection.hpp"

namespace harness {

/// Writes the tests of `jobs` to `out`: one name per line, or as a JSON array of objects
/// (name, kind, ignored, file, line, column, end_line, end_column).
void list_tests(std::span<const Job> jobs, Format format, std::ostream& out);

}  // namespace harness
