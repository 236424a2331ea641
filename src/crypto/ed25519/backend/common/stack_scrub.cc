#include "crypto/ed25519/backend/common/stack_scrub.h"

namespace torvel::ed25519::backend {

void scrub_vector_kernel_stack() { scrub_stack<SCRUB_STACK_BYTES>(); }

}  // namespace torvel::ed25519::backend
