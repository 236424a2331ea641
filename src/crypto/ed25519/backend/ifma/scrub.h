// Clearing what a kernel working on secrets may leave behind outside the
// variables it wipes itself: stack spill slots and register contents.
//
// The header needs no AVX-512 flags; call scrub_after_secret_kernels only
// where backend::cpu_has_avx512_ifma() is true.
//
// Thread-safety: touches only the calling thread's stack and registers.
#pragma once

#include <cstddef>

namespace torvel::ed25519::backend::ifma {

// Bytes of stack below the caller's frame that scrub_after_secret_kernels
// overwrites. Measured with -fstack-usage (GCC 12, release): the deepest
// chain under derive_keys and sign is mul_base_x8's frame of 8064 bytes
// (its digit array and vector spills) plus signed_radix16 and
// OPENSSL_cleanse; sha512_x8 takes 2.2 KB, invert_batch with the portable
// inversion 3.3 KB, normalisation 1.2 KB on top of that, scalar_reduce_x8
// and scalar_mul_add_x8 8 bytes (no spills: their limbs stay in vector and
// mask registers). Twice the deepest leaves room for other compilers and
// flags.
inline constexpr std::size_t SCRUB_STACK_BYTES = 16384;

// Overwrites the SCRUB_STACK_BYTES of stack right below the caller's frame
// (a noinline function clearing a local buffer of that size with
// OPENSSL_cleanse, which the compiler cannot remove), then zeroes zmm0-31
// (vzeroall for 0-15, xor for 16-31) and the mask registers k1-k7. Call it
// from the function that called the kernels, after they returned, so their
// frames lay where the buffer now lies. Cost: about 16 KB of stores (a few
// hundred nanoseconds) plus 24 register clears.
void scrub_after_secret_kernels();

}  // namespace torvel::ed25519::backend::ifma
