#include "crypto/ed25519/backend/lanes/stack_scrub.h"

#include <openssl/crypto.h>

namespace torvel::ed25519::backend {

// noinline and the buffer in this very frame, so the buffer starts right
// below the caller's frame, where the kernels' frames were.
[[gnu::noinline]] void scrub_stack() {
  unsigned char buffer[SCRUB_STACK_BYTES];
  OPENSSL_cleanse(buffer, sizeof(buffer));
  // Keeps the buffer (and so the frame's size) whatever the optimiser sees:
  // the asm claims to read it.
  asm volatile("" : : "r"(buffer) : "memory");
}

}  // namespace torvel::ed25519::backend
