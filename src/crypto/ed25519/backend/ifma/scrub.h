// Clearing what a kernel working on secrets may leave behind outside the
// variables it wipes itself: stack spill slots and register contents.
//
// The header needs no AVX-512 flags; call scrub_after_secret_kernels only
// where backend::cpu_has_avx512_ifma() is true.
//
// Thread-safety: touches only the calling thread's stack and registers.
#pragma once

#include "crypto/ed25519/backend/common/stack_scrub.h"

namespace torvel::ed25519::backend::ifma {

// Overwrites the SCRUB_STACK_BYTES of stack below the caller's frame
// (scrub_vector_kernel_stack), then zeroes zmm0-31 (vzeroall for 0-15, xor for 16-31) and
// the mask registers k1-k7. Call it from the function that called the
// kernels, after they returned, so their frames lay where the stack scrub
// reaches. Cost: SCRUB_STACK_BYTES of stores plus 24 register clears.
void scrub_after_secret_kernels();

}  // namespace torvel::ed25519::backend::ifma
