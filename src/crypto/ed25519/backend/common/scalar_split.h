// Splitting a verification's hash scalar k into two half-size scalars, so
// that the check [S]B - [k]A = R can run on a doubling chain half as long:
// with u = v k (mod 8L) and v odd,
//   [v]([S]B - [k]A - R) = [v S mod L]B - [u]A - [v]R,
// because B has order L and A, R order dividing 8L (the curve group's
// order). v odd and 0 < v < L make v invertible mod 8L, so the right side
// is the identity exactly when [S]B - [k]A = R: the cofactorless verdict,
// not the cofactored one.
//
// u and v come from the lattice {(u, v) : u = v k (mod 8L)} (determinant
// 8L, about 2^255): the extended Euclidean algorithm on (8L, k) stopped
// half way gives a basis of short vectors, about 2^127.5 each, and a short
// one with odd v is picked among them and their sums.
//
// Public data only: variable-time (k is a verification's hash, and its
// digits decide additions in the verification kernels).
//
// Thread-safety: a pure function.
#pragma once

#include <cstdint>
#include <span>

namespace torvel::ed25519::backend {

// u = (u_negative ? -1 : 1) * u_magnitude and v, little-endian, with
// u = v k (mod 8L), v odd and 0 < v < L, and both magnitudes below 2^bits.
struct SplitScalar {
  std::uint8_t u_magnitude[32];
  bool u_negative;
  std::uint8_t v[32];
  int bits;
};

// The split of k (below L, little-endian). bits is at most 253; it is 126
// to 130 for 97% of random k and above 133 for about 2 in 10,000, and where no short vector with odd v exists the split is the trivial
// u = k, v = 1 with bits = the length of k. Cost: about 71 Euclidean steps,
// most of them on the remainders' leading 62 bits (Lehmer) with their
// 2x2 cofactor matrix applied to the full rows about five times; about 4%
// of an AVX2 signature verification (bench_scalar against bench_verify).
SplitScalar split_for_verification(std::span<const std::uint8_t, 32> k);

// Everything the half-size check of one signature multiplies by: the split
// of k, and w = v S mod L in two 128-bit halves (w = w_low + 2^128 w_high,
// each a 32-byte little-endian value; w_high below 2^125) for tables of B
// and 2^128 B.
struct HalfSizeScalars {
  SplitScalar split;
  std::uint8_t w_low[32];
  std::uint8_t w_high[32];
};

// The half-size scalars for k (below L) and S (below L). Cost: one
// split_for_verification and one scalar_mul_add.
HalfSizeScalars half_size_scalars(std::span<const std::uint8_t, 32> k, std::span<const std::uint8_t, 32> s);

}  // namespace torvel::ed25519::backend
