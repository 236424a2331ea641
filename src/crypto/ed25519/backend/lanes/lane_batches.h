// The parts of batch verification that do not depend on the lane count,
// for the vector backends (ifma/verify, avx2/verify and their kernels):
// rejecting non-canonical S up front, filling the kernel's groups with the
// remaining signatures (hash, k reduced mod L) a call at a time, and
// encoding a kernel's results and comparing them with the signatures' R.
//
// A backend instantiates verify_in_groups in its own translation unit (with
// its instruction-set flags) with a policy type `Lanes` that has:
//  - LANES, the group width, and MAX_GROUPS_PER_CALL, the most groups its
//    kernel takes at once (a kernel that encodes its results through
//    compare_encodings shares one inversion among them);
//  - Group, its kernel's group of inputs (key_points, s, k, r: one pointer
//    per lane; lane_mask), and HashInput, its hash input (pieces[0..2]);
//  - hash(inputs, count, digests), the multi-lane SHA-512 (count <= LANES;
//    digests of unused lanes untouched);
//  - reduce(digests, out): digest mod L for every lane;
//  - check(groups, verdicts): the kernel, bit l of verdicts[g] the verdict
//    for lane l of groups[g].
// A kernel instantiates compare_encodings with a policy type `Kernel` that
// has LANES, MAX_GROUPS_PER_CALL and Group as above; Point, its projective
// point (members X, Y, Z), and Fe, its field element;
// double_scalar_mul(group) -> Point, [s]B - [k]A in every lane; and
// invert_batch(z, z_inverse), mul(a, b) and to_bytes(a, out) of its field.
//
// Public data only (verification may be variable-time).
//
// Thread-safety: pure functions over their arguments.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/arith/verify_request.h"

namespace torvel::ed25519::backend {

namespace lane_batches_detail {

// results[i] = false for every request whose S is not below L; the others go
// to verify_call(indices, results) in request order, at most MaxPerCall
// indices per call, and verify_call sets their results.
template <std::size_t MaxPerCall, class VerifyCall>
void verify_canonical_in_calls(std::span<const arith::VerifyRequest> requests, std::span<bool> results,
                               VerifyCall&& verify_call) {
  std::array<std::size_t, MaxPerCall> pending;
  std::size_t filled = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!scalar_is_canonical(std::span<const std::uint8_t, 32>(requests[i].signature + 32, 32))) {
      results[i] = false;
      continue;
    }
    pending[filled++] = i;
    if (filled == pending.size()) {
      verify_call(std::span<const std::size_t>(pending), results);
      filled = 0;
    }
  }
  if (filled != 0) verify_call(std::span<const std::size_t>(pending).first(filled), results);
}

// Hashes R || A || M of the (at most LANES) requests at `indices`, all with
// S < L, and fills `group` with them; k_bytes receives the reduced k of
// each. Unused lanes reduce a zero digest and stay out of the lane mask.
template <class Lanes>
void prepare_group(std::span<const arith::VerifyRequest> requests, std::span<const std::size_t> indices,
                   std::uint8_t (&k_bytes)[Lanes::LANES][32], typename Lanes::Group& group) {
  constexpr std::size_t LANES = Lanes::LANES;
  typename Lanes::HashInput hash_inputs[LANES];
  for (std::size_t lane = 0; lane < indices.size(); ++lane) {
    const arith::VerifyRequest& request = requests[indices[lane]];
    hash_inputs[lane].pieces[0] = std::span(request.signature, 32);
    hash_inputs[lane].pieces[1] = std::span(request.key_encoding, 32);
    hash_inputs[lane].pieces[2] = request.message;
  }
  std::uint8_t digests[LANES][64] = {};
  Lanes::hash(hash_inputs, indices.size(), digests);
  Lanes::reduce(digests, k_bytes);

  group = typename Lanes::Group{};
  for (std::size_t lane = 0; lane < indices.size(); ++lane) {
    const arith::VerifyRequest& request = requests[indices[lane]];
    group.key_points[lane] = request.key_point;
    group.r[lane] = request.signature;
    group.s[lane] = request.signature + 32;
    group.k[lane] = k_bytes[lane];
    group.lane_mask |= static_cast<std::uint8_t>(1u << lane);
  }
}

// Verifies the requests at `indices` (at most LANES * MAX_GROUPS_PER_CALL,
// all with S < L) in groups of LANES, the last one possibly partial, in one
// kernel call.
template <class Lanes>
void verify_groups(std::span<const arith::VerifyRequest> requests, std::span<const std::size_t> indices,
                   std::span<bool> results) {
  constexpr std::size_t LANES = Lanes::LANES;
  constexpr std::size_t MAX_GROUPS = Lanes::MAX_GROUPS_PER_CALL;
  const std::size_t group_count = (indices.size() + LANES - 1) / LANES;
  typename Lanes::Group groups[MAX_GROUPS];
  std::uint8_t k_bytes[MAX_GROUPS][LANES][32];
  for (std::size_t g = 0; g < group_count; ++g) {
    const std::size_t first = g * LANES;
    prepare_group<Lanes>(requests, indices.subspan(first, std::min(LANES, indices.size() - first)),
                         k_bytes[g], groups[g]);
  }
  std::uint8_t verdicts[MAX_GROUPS];
  Lanes::check(std::span(groups, group_count), std::span(verdicts, group_count));
  for (std::size_t i = 0; i < indices.size(); ++i) {
    results[indices[i]] = ((verdicts[i / LANES] >> (i % LANES)) & 1u) != 0;
  }
}

// Bit l set iff lane l is in lane_mask and the encoding of (x_bytes[l],
// y_bytes[l]) (y with the parity of x in bit 255) equals r[l] in all 32
// bytes. In: x and y canonical little-endian, one lane each.
template <std::size_t Lanes>
std::uint8_t encodings_equal(const std::uint8_t (&x_bytes)[Lanes][32],
                             const std::uint8_t (&y_bytes)[Lanes][32], std::uint8_t lane_mask,
                             const std::uint8_t* const (&r)[Lanes]) {
  static_assert(Lanes <= 8);
  std::uint8_t equal_lanes = 0;
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    if (((lane_mask >> lane) & 1) == 0) continue;
    bool equal = (y_bytes[lane][31] | ((x_bytes[lane][0] & 1) << 7)) == r[lane][31];
    for (int b = 0; b < 31; ++b) equal &= y_bytes[lane][b] == r[lane][b];
    equal_lanes |= static_cast<std::uint8_t>(equal ? 1u << lane : 0u);
  }
  return equal_lanes;
}

}  // namespace lane_batches_detail

// results[i] = the cofactorless verdict for requests[i]: false up front
// where S is not below L; the others verified in request order, LANES to a
// group and up to MAX_GROUPS_PER_CALL groups to a kernel call, a call's
// final group possibly partial (its unused lanes masked). The sizes must
// match.
template <class Lanes>
void verify_in_groups(std::span<const arith::VerifyRequest> requests, std::span<bool> results) {
  lane_batches_detail::verify_canonical_in_calls<Lanes::LANES * Lanes::MAX_GROUPS_PER_CALL>(
      requests, results, [requests](std::span<const std::size_t> indices, std::span<bool> out) {
        lane_batches_detail::verify_groups<Lanes>(requests, indices, out);
      });
}

// For every group g and lane l of it with its mask bit set: bit l of
// verdicts[g] is 1 iff encode([s]B - [k]A) == r in all 32 bytes; ignored
// lanes give 0. The affine coordinates of all groups come from one shared
// inversion. In: 1 <= groups.size() <= MAX_GROUPS_PER_CALL ==
// verdicts.size().
template <class Kernel>
void compare_encodings(std::span<const typename Kernel::Group> groups, std::span<std::uint8_t> verdicts) {
  constexpr std::size_t LANES = Kernel::LANES;
  typename Kernel::Point results[Kernel::MAX_GROUPS_PER_CALL];
  typename Kernel::Fe z[Kernel::MAX_GROUPS_PER_CALL], z_inverse[Kernel::MAX_GROUPS_PER_CALL];
  const std::size_t n = groups.size();
  for (std::size_t g = 0; g < n; ++g) {
    results[g] = Kernel::double_scalar_mul(groups[g]);
    z[g] = results[g].Z;
  }
  Kernel::invert_batch(std::span(z, n), std::span(z_inverse, n));

  // encode(R') per lane: y = Y/Z canonical, bit 255 = parity of x = X/Z.
  for (std::size_t g = 0; g < n; ++g) {
    std::uint8_t x_bytes[LANES][32], y_bytes[LANES][32];
    Kernel::to_bytes(Kernel::mul(results[g].X, z_inverse[g]), x_bytes);
    Kernel::to_bytes(Kernel::mul(results[g].Y, z_inverse[g]), y_bytes);
    verdicts[g] = lane_batches_detail::encodings_equal(x_bytes, y_bytes, groups[g].lane_mask, groups[g].r);
  }
}

}  // namespace torvel::ed25519::backend
