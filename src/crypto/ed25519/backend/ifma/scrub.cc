/*
 * Erases what finished computations leave in dead stack space and in vector and mask registers, by
 * a shared stack overwrite followed by a register wipe local to this file.
 */
#include "crypto/ed25519/backend/ifma/scrub.h"

#include <immintrin.h>

namespace torvel::ed25519::backend::ifma {
namespace {

void clear_vector_registers() {
  _mm256_zeroall();  // zmm0-15 (the whole register, not only the ymm half)
  // vzeroall does not reach zmm16-31 or the mask registers, so each is xored with itself, which
  // gives zero whatever it held. With no outputs, volatile keeps the block from being dropped as
  // dead code, and the clobber list tells the compiler these registers change.
  asm volatile(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\t"
      "vpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\t"
      "vpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\t"
      "vpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\t"
      "vpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\t"
      "vpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\t"
      "vpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\t"
      "vpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\t"
      "vpxord %%zmm31, %%zmm31, %%zmm31\n\t"
      "kxorq %%k1, %%k1, %%k1\n\t"
      "kxorq %%k2, %%k2, %%k2\n\t"
      "kxorq %%k3, %%k3, %%k3\n\t"
      "kxorq %%k4, %%k4, %%k4\n\t"
      "kxorq %%k5, %%k5, %%k5\n\t"
      "kxorq %%k6, %%k6, %%k6\n\t"
      "kxorq %%k7, %%k7, %%k7"
      :
      :
      : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25",
        "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31", "k1", "k2", "k3", "k4", "k5", "k6",
        "k7");
}

}  // namespace

// noinline, so the stack scrub starts right below the caller's frame.
[[gnu::noinline]] void scrub_after_secret_kernels() {
  scrub_vector_kernel_stack();
  // Runs second, so that anything the stack scrub itself leaves in these registers is cleared too.
  clear_vector_registers();
}

}  // namespace torvel::ed25519::backend::ifma
