#include "support/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

#include "support/write_all.h"

namespace torvel {

namespace {

[[noreturn]] void fatal_line(FatalKind kind, std::initializer_list<std::string_view> parts) {
  // Built in a fixed buffer: this may run because memory is exhausted.
  char line[512];
  std::size_t length = 0;
  for (std::string_view part : parts) {
    const std::size_t room = sizeof(line) - 1 - length;
    const std::size_t take = part.size() < room ? part.size() : room;
    part.copy(line + length, take);
    length += take;
  }
  line[length++] = '\n';
  // A failure here is ignored: there is nowhere left to report it.
  write_all(STDERR_FILENO, std::string_view(line, length));
  std::_Exit(static_cast<int>(kind));
}

constexpr std::string_view PREFIX = "torvel-stress: fatal: ";

}  // namespace

void fatal(FatalKind kind, std::string_view message) { fatal_line(kind, {PREFIX, message}); }

void fatal(FatalKind kind, std::string_view message, std::string_view detail) {
  fatal_line(kind, {PREFIX, message, ": ", detail});
}

}  // namespace torvel
