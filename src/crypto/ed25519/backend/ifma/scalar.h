// Integers modulo the group order L = 2^252 + 27742317777372353535851937790883648493
// on eight independent scalars at once: the 8-lane twins of the portable
// scalar_reduce and scalar_mul_add (backend/common/scalar.h), for the IFMA
// batch signing.
//
// The header needs no AVX-512 flags (its interface is byte arrays); call
// these functions only where backend::cpu_has_avx512_ifma() is true
// (dispatch.h), elsewhere they fault with an illegal instruction.
//
// Inside, as in the portable code, a value is five limbs in radix 2^52, one
// vector per limb holding that limb of all eight lanes, and products are
// reduced by Montgomery multiplication with R = 2^260: vpmadd52luq /
// vpmadd52huq take the 52-bit limbs whole, a product's ten columns
// (weight 2^(52k)) each sum at most 20 half-products and stay below 2^57.
// Costs are counted in 512-bit multiplier instructions ("madd"); one
// Montgomery reduction of ten columns is 45 madds (5 quotient digits, each
// one madd and 8 for its multiple of L) plus a carry chain.
//
// Every array holds exactly LANES (8) scalars, lane i in row i; lanes are
// independent, so a caller with fewer scalars fills the spare rows with any
// values of the stated range (zero, say) and ignores their results. All
// inputs are read before any output is written, so an output may be the
// same array as an input of its shape.
//
// Thread-safety: pure functions, no shared state.
// Constant-time: no branch and no memory address depends on the values;
// rows are loaded and stored by gathers and scatters with fixed indices,
// and the final subtractions of L are selected lane by lane with masks.
// Wiping: the secret limbs live only in vector and mask registers (GCC 12
// spills none: 8-byte frames under -fstack-usage) and whatever spill slots
// another compiler adds; callers on secrets clear both with
// scrub_after_secret_kernels (scrub.h), as sign does.
// Cost (bench_scalar): per scalar, scalar_reduce_x8 and scalar_mul_add_x8
// take about a tenth of the time of the portable functions called once per
// lane.
#pragma once

#include <cstdint>

#include "crypto/ed25519/backend/ifma/lanes.h"

namespace torvel::ed25519::backend::ifma {

// out[i] = in[i] mod L, fully reduced (< L), for 64-byte little-endian
// in[i] (any value below 2^512). Method: in = lo + hi * 2^260 with lo < 2^260
// and hi < 2^252; the columns of lo * (R mod L) + hi * (R^2 mod L) (< 2 R L)
// take one Montgomery reduction to a value below 3L, then two masked
// subtractions of L. Cost: 100 madds for the products, one reduction (45
// madds), 8 gathers, 4 scatters, about 80 other vector instructions.
void scalar_reduce_x8(const std::uint8_t (&in)[LANES][64], std::uint8_t (&out)[LANES][32]);

// out[i] = (a[i] * b[i] + c[i]) mod L, fully reduced (< L). In, as the
// portable scalar_mul_add: any 32-byte little-endian a[i], b[i] with
// a[i] * b[i] < 2^511 (true when either is below 2^255), c[i] any 32-byte
// value (below 2^256). Method: t = a b + c (< R L) reduced to
// m = t / R mod L (below 2L, not subtracted), then m * (R^2 mod L) reduced
// to (ab + c) mod L below 2L and one masked subtraction of L. Cost: 100
// madds for the two products, two reductions (90 madds), 12 gathers, 4
// scatters, about 90 other vector instructions.
void scalar_mul_add_x8(const std::uint8_t (&a)[LANES][32], const std::uint8_t (&b)[LANES][32],
                       const std::uint8_t (&c)[LANES][32], std::uint8_t (&out)[LANES][32]);

}  // namespace torvel::ed25519::backend::ifma
