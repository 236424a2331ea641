// The 8-lane verification kernel of the AVX-512 IFMA backend: the
// cofactorless check encode([S]B - [k]A) == R for eight independent
// signatures at once, one per 64-bit vector lane. The caller (verify.cc)
// hashes, reduces k and checks S < L; this kernel does the group work, on
// several groups per call so that they share one field inversion.
//
// The header itself needs no AVX-512 flags; call the kernel only when the
// dispatch reports AVX-512 IFMA support.
//
// Thread-safety: pure function over its arguments and a constant table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/ifma/lanes.h"
#include "crypto/ed25519/backend/portable/point.h"

namespace torvel::ed25519::backend::ifma {

// The inputs of one 8-lane group. For each lane i with bit i of lane_mask
// set: key_points[i] is A, s[i] and k[i] are 32-byte little-endian scalars
// already below L (S checked canonical, k reduced) and r[i] the R to compare
// against. Lanes without their mask bit are ignored (pointers may be null).
struct VerificationGroup {
  const portable::AffinePoint* key_points[LANES];
  const std::uint8_t* s[LANES];
  const std::uint8_t* k[LANES];
  const std::uint8_t* r[LANES];
  std::uint8_t lane_mask;
};

// The most groups one call takes: they share one inversion.
inline constexpr std::size_t MAX_GROUPS_PER_CALL = 8;

// For every group g and lane i of it with its mask bit set: bit i of
// verdicts[g] is 1 iff encode([s[i]]B - [k[i]]A[i]) == r[i] in all 32 bytes;
// ignored lanes give 0. In: 1 <= groups.size() <= MAX_GROUPS_PER_CALL ==
// verdicts.size(). Variable-time (public data only).
//
// All eight lanes always run the same instructions (an ignored lane computes
// [0]B - [0]O), so a partial group takes the same path as a full one.
// Cost per group: one shared chain of 252 doublings; per lane signed
// radix-2^5 digits of k over a per-group table of 0..16 multiples of -A (51
// cached additions) and signed radix-2^12 digits of s over the generated
// table of 0..2048 multiples of B (22 mixed additions, gathered from 256
// KB); then 5 multiplications and two encodings, with one inversion shared
// by all the groups of the call. About 35 us per group (4.4 us per
// signature) on one Zen 4 core at 3.3 GHz with 8 groups per call.
void check_verification_equations_x8(std::span<const VerificationGroup> groups,
                                     std::span<std::uint8_t> verdicts);

}  // namespace torvel::ed25519::backend::ifma
