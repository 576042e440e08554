#include "support/failing_reads.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "child_output_read.hpp"

namespace test_support {
namespace {

using platform::detail::read_child_output;

#ifdef _WIN32
using Stream = HANDLE;
#else
using Stream = int;
#endif

// The streams whose first read went through, and the call in place before, on this thread.
thread_local std::vector<Stream> read_once;
thread_local platform::detail::ReadCall read_before = nullptr;

// Whether `stream` has had its first read; the second forgets it.
bool second_read(Stream stream) {
  const auto at = std::find(read_once.begin(), read_once.end(), stream);
  if (at == read_once.end()) {
    read_once.push_back(stream);
    return false;
  }
  read_once.erase(at);
  return true;
}

#ifdef _WIN32
BOOL WINAPI failing_read(HANDLE pipe, void* buffer, DWORD size, DWORD* got,
                         OVERLAPPED* overlapped) {
  if (second_read(pipe)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return ReadFile(pipe, buffer, size, got, overlapped);
}
#else
ssize_t failing_read(int fd, void* buffer, std::size_t size) {
  if (second_read(fd)) {
    errno = EACCES;
    return -1;
  }
  return ::read(fd, buffer, size);
}
#endif

}  // namespace

FailingOutputReads::FailingOutputReads() {
  read_once.clear();
  read_before = read_child_output;
  read_child_output = &failing_read;
}

FailingOutputReads::~FailingOutputReads() {
  read_child_output = read_before;
  read_once.clear();
}

}  // namespace test_support
