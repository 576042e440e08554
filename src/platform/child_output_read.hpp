#pragma once
// The system call that reads a child's output for run_captured, held per thread, so that a test
// can put one in its place that fails: a real pipe rarely does. Private to the platform layer and
// its tests.

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#endif

namespace platform::detail {

#ifdef _WIN32
/// ReadFile, on our overlapped end of a child's output pipe.
using ReadCall = BOOL(WINAPI*)(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*);
inline thread_local ReadCall read_child_output = &ReadFile;
#else
/// read(2), on our end of a child's output pipe.
using ReadCall = ssize_t (*)(int, void*, std::size_t);
inline thread_local ReadCall read_child_output = &::read;
#endif

}  // namespace platform::detail
