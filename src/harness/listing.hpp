#pragma once
// --list: the selected tests, without running them.

#include <iosfwd>
#include <span>

#include "options.hpp"
#include "selection.hpp"

namespace harness {

/// Writes the tests of `jobs` to `out` in the format of `options`: one name per line, a JSON
/// array of objects (name, kind, ignored, file, line, column, end_line, end_column), or
/// GoogleTest's listing, which also goes to the JUnit path as GoogleTest's XML listing when
/// one is set. Throws std::system_error when that file cannot be written.
void list_tests(std::span<const Job> jobs, const Options& options, std::ostream& out);

}  // namespace harness
