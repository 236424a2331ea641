// Fatal stops: conditions a correct run never meets (memory exhausted, a failed
// console write or clock read, entropy unavailable, a signing failure, a fault
// inside a pool task). Each writes one diagnostic line to standard error and
// ends the process at once with the status of its kind; nothing is retried.
//
// Thread-safety: callable from any thread; the process ends without running
// static destructors, so no other thread can observe half-torn-down state.
#pragma once

#include <string_view>

namespace torvel {

// Exit statuses, one per kind of fatal stop, so scripts can tell them apart.
enum class FatalKind : int {
  internal_fault = 1,  // an unexpected exception, e.g. carried back from a pool task
  output_failed = 2,   // a write to standard output failed
  out_of_memory = 3,
  clock_failed = 4,
  entropy_unavailable = 5,
  signing_failed = 6,
};

// Writes "torvel-stress: fatal: <message>" and a line feed to standard error
// and ends the process with the kind's status.
[[noreturn]] void fatal(FatalKind kind, std::string_view message);

// As above with "<message>: <detail>", joined without allocating (for
// details that come with a fault, e.g. an exception's what()).
[[noreturn]] void fatal(FatalKind kind, std::string_view message, std::string_view detail);

}  // namespace torvel
