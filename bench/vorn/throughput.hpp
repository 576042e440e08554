#pragma once
// The listener under concurrent senders: K `vorn send` loops into one `vorn poll`, against the
// floor of K loops of a program that only creates, flushes and renames a file, read by a bare
// change reader. On disk and in memory (tmpfs), where a flush costs nothing and the senders
// themselves are the limit.

#include <vector>

#include "bench.hpp"

namespace bench {

/// One row per number of senders (1, 4, 16) and place (disk, tmpfs), each over `pairs`
/// interleaved pairs of rounds: messages a second, ours against the floor, higher is better.
/// Rows for tmpfs only where there is one (/dev/shm); none on Windows. Throws
/// std::runtime_error when a round cannot be run or a message is lost.
std::vector<Row> throughput_rows(int pairs);

}  // namespace bench
