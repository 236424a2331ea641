// Integers modulo the group order L = 2^252 + 27742317777372353535851937790883648493,
// as 32-byte little-endian strings, plus the digit recodings the scalar
// multiplications consume.
//
// A layer shared by every backend (and by signing in ed25519.cc): scalars
// are 32-byte strings whatever the field representation.
//
// Internally values are five 52-bit limbs and products are reduced with
// Montgomery multiplication (R = 2^260), so reduction never branches.
//
// Thread-safety: pure functions, no shared state.
// Invariants: every 32-byte output of reduce and mul_add is fully reduced
// (< L). Constant-time: reduce, mul_add and signed_radix16 run in time
// independent of their inputs; is_canonical and wnaf are for public values.
// Limb copies of inputs are wiped before returning, since the inputs may be
// secret scalars or nonces.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace torvel::ed25519::backend {

// The Montgomery constants of every backend's scalar arithmetic, in five
// 52-bit limbs (R = 2^260): L, R mod L, R^2 mod L, and L_FACTOR = -L^-1 mod
// 2^52.
namespace scalar_constants {
inline constexpr std::uint64_t L_LIMBS[5] = {0x2631a5cf5d3ed, 0xdea2f79cd6581, 0x14def9, 0x0,
                                             0x100000000000};
inline constexpr std::uint64_t R_MOD_L[5] = {0xf48bd6721e6ed, 0x3bab5ac67e45a, 0xfffffeb35e51b,
                                             0xfffffffffffff, 0xfffffffffff};
inline constexpr std::uint64_t RR_MOD_L[5] = {0x9d265e952d13b, 0xd63c715bea69f, 0x5be65cb687604,
                                              0x3dceec73d217f, 0x9411b7c309a};
inline constexpr std::uint64_t L_FACTOR = 0x51da312547e1b;
}  // namespace scalar_constants

// out = in mod L for a 64-byte little-endian in (any value below 2^512).
// Cost: two Montgomery multiplications, constant-time.
void scalar_reduce(std::span<const std::uint8_t, 64> in, std::span<std::uint8_t, 32> out);

// out = (a * b + c) mod L. In: any 32-byte values a, b with a * b < 2^511
// (true when either is below 2^255) and c below 2^256. Cost: two Montgomery
// multiplications, constant-time.
void scalar_mul_add(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b,
                    std::span<const std::uint8_t, 32> c, std::span<std::uint8_t, 32> out);

// True when the little-endian value s is below L (the full comparison, so
// S + L is rejected). Variable-time. Cost: up to four word comparisons.
bool scalar_is_canonical(std::span<const std::uint8_t, 32> s);

// 64 signed digits e[i] in [-8, 8] with s = sum e[i] * 16^i. In: s < 2^255
// (bit 255 clear). Constant-time. Cost: 64 nibble extractions and carries.
std::array<std::int8_t, 64> signed_radix16(std::span<const std::uint8_t, 32> s);

// Width-w non-adjacent form: 256 digits, each 0 or odd with |digit| <
// 2^(w-1), nonzero digits at least w positions apart, s = sum naf[i] * 2^i.
// In: s < 2^255, 2 <= w <= 8. Variable-time. Cost: one pass over the bits.
std::array<std::int8_t, 256> wnaf(std::span<const std::uint8_t, 32> s, int w);

}  // namespace torvel::ed25519::backend
