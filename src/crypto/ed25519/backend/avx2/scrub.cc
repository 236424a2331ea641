#include "crypto/ed25519/backend/avx2/scrub.h"

#include <immintrin.h>

namespace torvel::ed25519::backend::avx2 {

// noinline, so the stack scrub starts right below the caller's frame.
[[gnu::noinline]] void scrub_after_secret_kernels() {
  scrub_vector_kernel_stack();
  _mm256_zeroall();
}

}  // namespace torvel::ed25519::backend::avx2
