// Clearing the stack that kernels working on secrets leave behind below
// their caller: spill slots and copies that no variable's own wipe reaches.
// Each vector backend's scrub (ifma/scrub.h, avx2/scrub.h) runs this, then
// clears its own registers.
//
// Thread-safety: touches only the calling thread's stack.
#pragma once

#include <cstddef>

namespace torvel::ed25519::backend {

// Bytes of stack below the caller's frame that scrub_stack overwrites.
// Measured with -fstack-usage (GCC 12, release): the deepest chains under
// the vector derive_keys and sign are the AVX2 mul_base_x4 (3968 bytes),
// add_digit (4192) and sum_form_of (1832), about 10 KB, and the IFMA
// mul_base_x8's frame of 8064 bytes (its digit array and vector spills) plus
// signed_radix16 and OPENSSL_cleanse; the multi-lane SHA-512, field
// inversion and normalisation need less. 16 KB leaves room for other
// compilers and flags.
inline constexpr std::size_t SCRUB_STACK_BYTES = 16384;

// Overwrites the SCRUB_STACK_BYTES of stack right below the caller's frame
// (a noinline function clearing a local buffer of that size with
// OPENSSL_cleanse, which the compiler cannot remove). Call it from the
// function that called the kernels, after they returned, so their frames lay
// where the buffer now lies. Cost: about 16 KB of stores.
void scrub_stack();

}  // namespace torvel::ed25519::backend
