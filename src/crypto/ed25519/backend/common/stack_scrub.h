// Clearing the stack that code working on secrets leaves behind below its
// caller: spill slots, selected table entries and copies that no variable's
// own wipe reaches. The portable signing path runs it after its secret work;
// each vector backend's scrub (ifma/scrub.h, avx2/scrub.h) runs it, then
// clears its own registers.
//
// Thread-safety: touches only the calling thread's stack.
#pragma once

#include <cstddef>
#include <cstring>

namespace torvel::ed25519::backend {

// Bytes of stack below the caller's frame that the vector backends' scrub
// overwrites. test_secret_stack_residue paints the stack and reads back how
// deep derivation and signing write: the IFMA batch path reaches about
// 19.5 KB below its caller built at -O2 (mul_base_x8's frame of 8 KB, its
// digit arrays and vector spills, signed_radix16, SHA-512), the AVX2 one
// less. 24 KB covers both with room for other flags.
inline constexpr std::size_t SCRUB_STACK_BYTES = 24576;

// Zeroes the BYTES of stack right below the caller's frame: noinline, with
// the buffer in its own frame, so the buffer lies where the frames of the
// caller's earlier calls were. Call it from the function that called the
// secret code, after that code returned. The asm claims to read the buffer,
// so the compiler keeps the stores (and the frame's size) whatever it sees.
// Cost: BYTES of stores.
template <std::size_t BYTES>
[[gnu::noinline]] void scrub_stack() {
  unsigned char buffer[BYTES];
  std::memset(buffer, 0, sizeof(buffer));
  asm volatile("" : : "r"(buffer) : "memory");
}

// scrub_stack<SCRUB_STACK_BYTES>, for the vector backends' scrubs. Defined in
// a translation unit without vector flags, so the one copy of the template
// the program links holds no vector instruction and runs on any CPU.
void scrub_vector_kernel_stack();

}  // namespace torvel::ed25519::backend
