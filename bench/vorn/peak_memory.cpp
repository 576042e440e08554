// Runs a program and writes its peak memory. Usage: vorn_bench_peak RESULT PROGRAM [ARG...]:
// runs PROGRAM with the standard streams it was given, waits for it and writes its maximum
// resident set in KiB to the file RESULT; exits with PROGRAM's status, or 127 when it cannot
// start it. A small process of its own between the benchmark and the program, because a child
// starts with its parent's high mark of memory as its own: so the program is measured, not the
// benchmark that started it.

#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) return 127;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return 127;
  FILE* result = ::fopen(argv[1], "w");
  if (result == nullptr || ::fprintf(result, "%ld\n", usage.ru_maxrss) < 0 ||
      ::fclose(result) != 0) {
    return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
