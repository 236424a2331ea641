// Names the signature engine's backends, for the scripts and tests that must
// know what this build has and what the dispatch does on this CPU (or on the
// CPU an emulator shows it), instead of guessing from the machine.
//
// Usage: engine_backends --known     every backend this build has, one per line
//        engine_backends --list      the backends this CPU supports, one per line
//        engine_backends --selected  the backend the dispatch picks on this CPU
// Anything else prints the usage on standard error and exits 2.
#include <cstdio>
#include <string>
#include <string_view>

#include "crypto/ed25519/engine.h"

namespace {

namespace ed = torvel::ed25519;

void print_name(ed::Backend backend) { std::printf("%s\n", std::string(ed::backend_name(backend)).c_str()); }

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s --known | --list | --selected\n"
               "  --known     every backend this build has\n"
               "  --list      the backends this CPU supports\n"
               "  --selected  the backend the dispatch picks on this CPU\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage(argv[0]);
  const std::string_view option = argv[1];
  if (option == "--known" || option == "--list") {
    for (const ed::Backend backend : ed::BUILT_BACKENDS) {
      if (option == "--known" || ed::supported(backend)) print_name(backend);
    }
  } else if (option == "--selected") {
    print_name(ed::selected_backend());
  } else {
    return usage(argv[0]);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
