#include "throughput.hpp"

namespace bench {

// The floor is a POSIX program, and tmpfs a Linux file system: the rows are Linux's.
std::vector<Row> throughput_rows(int) { return {}; }

}  // namespace bench
