// Scalar multiplication on four lanes at once, the AVX2 twin of the IFMA
// scalar_mult.h: for now the verification kernel only, the variable-time
// check encode([S]B - [k]A) == R for four independent signatures (verify.cc
// hashes, reduces k and checks S < L; the kernel does the group work, on
// several groups per call so that they share one field inversion). The
// constant-time fixed-base multiplication of 4-lane signing is a later step;
// until then the dispatch signs on AVX2 machines with the portable code.
//
// Only translation units compiled with the AVX2 flag may include this
// header, and its functions may be called only where the dispatch reports
// AVX2 support.
//
// Thread-safety: pure functions over their arguments and constant tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/avx2/lanes.h"
#include "crypto/ed25519/backend/avx2/point.h"
#include "crypto/ed25519/backend/portable/point.h"

namespace torvel::ed25519::backend::avx2 {

// The inputs of one 4-lane group. For each lane i with bit i of lane_mask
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

// The most groups one call takes: they share one inversion (64 signatures,
// the engine's verification chunk).
inline constexpr std::size_t MAX_GROUPS_PER_CALL = 16;

// For every group g and lane i of it with its mask bit set: bit i of
// verdicts[g] is 1 iff encode([s[i]]B - [k[i]]A[i]) == r[i] in all 32 bytes;
// ignored lanes give 0. In: 1 <= groups.size() <= MAX_GROUPS_PER_CALL ==
// verdicts.size(). Variable-time (public data only).
//
// All four lanes always run the same instructions (an ignored lane computes
// [0]B - [0]O), so a partial group takes the same path as a full one.
// Method, as the IFMA kernel: one shared chain of 252 doublings; per lane
// signed radix-2^5 digits of k over a per-group table of 0..16 multiples of
// -A (51 cached additions) and signed radix-2^w digits of s over the
// generated table of 0..2^(w-1) multiples of B (w = 12: 22 mixed additions,
// rows read from 256 KB); each addition's entries are loaded lane by lane
// and interleaved in registers (point.h); then 2 multiplications and two
// encodings per group, with one inversion shared by all the groups of the
// call.
void check_verification_equations_x4(std::span<const VerificationGroup> groups,
                                     std::span<std::uint8_t> verdicts);

}  // namespace torvel::ed25519::backend::avx2
