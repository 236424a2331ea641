// Entry of the ledger stress test. Takes no arguments (any given are ignored)
// and reads nothing; see README.md for what it prints.
#include <exception>
#include <new>

#include "main/console.h"
#include "main/stress_run.h"
#include "support/fatal.h"

int main() {
  torvel::main::prepare_console();
  torvel::main::keep_freed_memory_for_reuse();
  try {
    return torvel::main::run_stress_test();
  } catch (const std::bad_alloc&) {
    torvel::fatal(torvel::FatalKind::out_of_memory, "out of memory");
  } catch (const std::exception& fault) {
    torvel::fatal(torvel::FatalKind::internal_fault, "unexpected fault", fault.what());
  } catch (...) {
    torvel::fatal(torvel::FatalKind::internal_fault, "unexpected fault of unknown type");
  }
}
