// The IFMA backend's width: one 64-bit lane of a 512-bit vector per
// signature, key or hash, so every call works on groups of LANES.
//
// Free of intrinsics, so any translation unit may include it.
#pragma once

#include <cstddef>

namespace torvel::ed25519::backend::ifma {

inline constexpr std::size_t LANES = 8;

}  // namespace torvel::ed25519::backend::ifma
