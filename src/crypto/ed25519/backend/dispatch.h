// The one place that decides which backend runs the engine's batch entries
// and the only place that switches on it: the portable 64-bit code
// everywhere, or the 8-lane AVX-512 IFMA code where the CPU has AVX-512 (F,
// DQ, IFMA, BW, VL) and the operating system saves the AVX-512 register
// state. The choice is made once, on first use, and never changes; tests,
// benchmarks and tools may name a backend instead.
//
// Thread-safety: all functions may be called from any thread; the first call
// of selected_backend() initialises a function-local static.
#pragma once

#include <span>
#include <string_view>

#include "crypto/ed25519/backend/verify_request.h"

namespace torvel::ed25519::backend {

enum class Kind { portable, avx512_ifma };

// CPUID reports AVX-512 F, DQ, IFMA, BW and VL (what the vector code is
// compiled for), and XGETBV shows the operating system has enabled the SSE,
// AVX, opmask and ZMM state components.
bool cpu_has_avx512_ifma();

// Whether `kind` can run on this machine.
bool supported(Kind kind);

// The fastest supported backend, decided on the first call.
Kind selected_backend();

// "portable" or "avx512_ifma".
std::string_view name(Kind kind);

// results[i] = the cofactorless verdict for requests[i], computed by backend
// `kind`, which must be supported here. Every backend gives every request
// the same verdict. results.size() must equal requests.size().
void verify_batch(Kind kind, std::span<const VerifyRequest> requests, std::span<bool> results);

}  // namespace torvel::ed25519::backend
