#include "main/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/fatal.h"
#include "support/write_all.h"

namespace torvel::main {

void prepare_console() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor, which is this one.
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd != fd) {
      fatal(FatalKind::output_failed, "cannot open /dev/null for a closed standard stream");
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
}

void print_line(std::string_view line) {
  // One buffer per line: the line and its feed leave in a single write.
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  if (const int error = write_all(STDOUT_FILENO, buffer); error != 0) {
    fatal(FatalKind::output_failed, std::string("cannot write to standard output: ") + std::strerror(error));
  }
}

}  // namespace torvel::main
