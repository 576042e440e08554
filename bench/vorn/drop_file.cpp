// The floor of the throughput benchmark: what any sender must do to put a message in place for
// good. Usage: vorn_bench_drop DIR NAME TEXT: writes TEXT to DIR/.tmp-NAME, flushes it to disk
// and renames it to DIR/NAME.

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string dir = argv[1];
  const std::string temp = dir + "/.tmp-" + argv[2];
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const auto size = static_cast<ssize_t>(::strlen(argv[3]));
  if (fd < 0 || ::write(fd, argv[3], size) != size || ::fsync(fd) != 0 || ::close(fd) != 0 ||
      ::rename(temp.c_str(), (dir + "/" + argv[2]).c_str()) != 0) {
    ::perror(argv[2]);
    return 1;
  }
  return 0;
}
