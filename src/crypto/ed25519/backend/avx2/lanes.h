// The AVX2 backend's width: one 64-bit lane of a 256-bit vector per
// signature or hash, so every call works on groups of LANES.
//
// Free of intrinsics, so any translation unit may include it.
#pragma once

#include <cstddef>

namespace torvel::ed25519::backend::avx2 {

inline constexpr std::size_t LANES = 4;

}  // namespace torvel::ed25519::backend::avx2
