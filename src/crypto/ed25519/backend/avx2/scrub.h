// Clearing what a kernel working on secrets may leave behind outside the
// variables it wipes itself: stack spill slots and register contents.
//
// The header needs no AVX2 flag; call scrub_after_secret_kernels only where
// backend::cpu_has_avx2() is true.
//
// Thread-safety: touches only the calling thread's stack and registers.
#pragma once

#include "crypto/ed25519/backend/common/stack_scrub.h"

namespace torvel::ed25519::backend::avx2 {

// Overwrites the SCRUB_STACK_BYTES of stack below the caller's frame
// (scrub_vector_kernel_stack), then zeroes ymm0-15 (vzeroall), all the vector registers
// AVX2 code uses. Call it from the function that called the kernels, after
// they returned, so their frames lay where the stack scrub reaches. Cost:
// SCRUB_STACK_BYTES of stores and one vzeroall.
void scrub_after_secret_kernels();

}  // namespace torvel::ed25519::backend::avx2
