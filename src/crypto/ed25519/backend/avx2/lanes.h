// The AVX2 backend's width: one 64-bit lane of a 256-bit vector per
// signature or hash, so every call works on groups of LANES.
// A batch of the engine's width is MAX_GROUPS_PER_CALL whole groups.
//
// Free of intrinsics, so any translation unit may include it.
#pragma once

#include <cstddef>

#include "crypto/ed25519/engine.h"

namespace torvel::ed25519::backend::avx2 {

inline constexpr std::size_t LANES = 4;

// The most groups one kernel call takes: one batch, whose final encodings
// share one field inversion.
inline constexpr std::size_t MAX_GROUPS_PER_CALL = BATCH_WIDTH / LANES;
static_assert(MAX_GROUPS_PER_CALL * LANES == BATCH_WIDTH);

}  // namespace torvel::ed25519::backend::avx2
