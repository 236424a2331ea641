#include "model_ifma.h"

#include "crypto/ed25519/backend/common/scalar.h"
#include "machine.h"
#include "stated_bounds.h"

namespace torvel::bounds::ifma_model {

namespace {

using stated::u64;
namespace s = stated::ifma;

constexpr int LIMBS = 5;
constexpr int COLUMNS = 10;
constexpr u64 NO_BIAS[LIMBS] = {0, 0, 0, 0, 0};

Interval lane_add(Recorder& recorder, Interval a, Interval b, const std::string& what) {
  return bounds::lane_add(recorder, a, b, 64, what);
}

Limbs zero() { return Limbs(LIMBS, exactly(0)); }

// a + bias - b, limb by limb (sub and sub_wide).
Limbs biased_sub(Recorder& recorder, const Limbs& a, const u64 (&bias)[LIMBS], const Limbs& b) {
  Limbs r(LIMBS);
  for (int i = 0; i < LIMBS; ++i) {
    const Interval biased = lane_add(recorder, a[i], exactly(bias[i]), limb_name(i) + " plus the bias");
    r[i] = lane_sub(recorder, biased, b[i], limb_name(i) + " minus b");
  }
  return r;
}

// The columns of a b added to z: low halves at i + j, high halves at
// i + j + 1 (field52_detail::add_product_columns).
Limbs product_columns_onto(Recorder& recorder, Limbs z, const Limbs& a, const Limbs& b) {
  for (int i = 0; i < LIMBS; ++i) {
    for (int j = 0; j < LIMBS; ++j) {
      const std::string term = "a[" + std::to_string(i) + "] b[" + std::to_string(j) + "]";
      z[i + j] = madd52lo(recorder, z[i + j], a[i], b[j], term + " low half into " + column_name(i + j));
      z[i + j + 1] = madd52hi(recorder, z[i + j + 1], a[i], b[j], term + " high half into " + column_name(i + j + 1));
    }
  }
  return z;
}

// field52_detail::square_columns: the columns of a^2 plus `bias`, the
// cross products once on top of bias / 2, doubled by a shift, then the
// squares.
Limbs square_columns(Recorder& recorder, const Limbs& a, const u64 (&bias)[LIMBS]) {
  Limbs z(COLUMNS, exactly(0));
  z[0] = exactly(bias[0]);
  for (int k = 1; k < 5; ++k) z[k] = exactly(bias[k] / 2);
  for (int i = 0; i < LIMBS; ++i) {
    for (int j = i + 1; j < LIMBS; ++j) {
      const std::string term = "a[" + std::to_string(i) + "] a[" + std::to_string(j) + "]";
      z[i + j] = madd52lo(recorder, z[i + j], a[i], a[j], term + " low half into " + column_name(i + j));
      z[i + j + 1] = madd52hi(recorder, z[i + j + 1], a[i], a[j], term + " high half into " + column_name(i + j + 1));
    }
  }
  for (int k = 1; k < 9; ++k) z[k] = lane_shift_left(recorder, z[k], 1, 64, column_name(k) + " doubled");
  for (int i = 0; i < LIMBS; ++i) {
    const std::string term = "a[" + std::to_string(i) + "]^2";
    z[2 * i] = madd52lo(recorder, z[2 * i], a[i], a[i], term + " low half into " + column_name(2 * i));
    z[2 * i + 1] = madd52hi(recorder, z[2 * i + 1], a[i], a[i], term + " high half into " + column_name(2 * i + 1));
  }
  return z;
}

// field52_detail::reduce_columns<whole>: each high column k + 5 folds into
// column k times FOLD_FACTOR = 2^260 mod p. The top `whole` of columns 8, 7,
// 6 fold whole, by vpmullq, whose product must fit its 64-bit lane. The
// others fold in halves: the multiplier reads the low 52 bits of z[k + 5]
// (the low and high halves of FOLD_FACTOR times them, into columns k and
// k + 1); the bits above, `above`, fold by a low half alone into column
// k + 1, as does z[9] whole into column 4.
Limbs reduce_columns(Recorder& recorder, Limbs z, int whole, bool twice) {
  const Interval fold = exactly(s::FOLD_FACTOR);
  for (int k = 0; k < 4; ++k) {
    const std::string high = column_name(k + 5);
    if (k + 5 >= 9 - whole) {
      const Interval product = mullo64(recorder, z[k + 5], fold, "608 " + high);
      z[k] = lane_add(recorder, z[k], product, "608 " + high + " whole into " + column_name(k));
      continue;
    }
    const Interval above = shift_right(z[k + 5], 52);
    const Interval read = low_bits(z[k + 5], 52);  // what vpmadd52 reads of z[k + 5]
    z[k] = madd52lo(recorder, z[k], read, fold, "608 " + high + " low half into " + column_name(k));
    z[k + 1] = madd52hi(recorder, z[k + 1], read, fold, "608 " + high + " high half into " + column_name(k + 1));
    z[k + 1] = madd52lo_whole(recorder, z[k + 1], above, fold, "608 (" + high + " >> 52) into " + column_name(k + 1));
  }
  z[4] = madd52lo_whole(recorder, z[4], z[9], fold, "608 column 9 into column 4");
  if (twice) {
    for (int k = 0; k < LIMBS; ++k) z[k] = lane_add(recorder, z[k], z[k], column_name(k) + " doubled");
  }
  z.resize(LIMBS);
  return z;
}

}  // namespace

Limbs add(Recorder& recorder, const Limbs& a, const Limbs& b) {
  Limbs r(LIMBS);
  for (int i = 0; i < LIMBS; ++i) r[i] = lane_add(recorder, a[i], b[i], limb_name(i));
  return r;
}

Limbs sub(Recorder& recorder, const Limbs& a, const Limbs& b) { return biased_sub(recorder, a, s::SUB_BIAS, b); }

Limbs sub_wide(Recorder& recorder, const Limbs& a, const Limbs& b) {
  return biased_sub(recorder, a, s::SUB_WIDE_BIAS, b);
}

Limbs neg(Recorder& recorder, const Limbs& a) { return sub(recorder, zero(), a); }

Limbs sub_biased(Recorder& recorder, const Limbs& a, const Limbs& b) {
  Limbs r(LIMBS);
  for (int i = 0; i < LIMBS; ++i) r[i] = lane_sub(recorder, a[i], b[i], limb_name(i) + " minus b");
  return r;
}

Limbs carry(Recorder& recorder, const Limbs& a) {
  Limbs v = a;
  // The bits of limb 4 at and above 2^255 fold back times 19 into limb 0
  // (a low half alone: "19 * top needs no high half").
  const Interval top = shift_right(v[4], 47);
  v[4] = low_bits(v[4], 47);  // & LIMB4_MASK
  v[0] = madd52lo_whole(recorder, v[0], top, exactly(19), "19 (limb 4 >> 47) into limb 0");
  for (int i = 0; i < 4; ++i) {
    v[i + 1] = lane_add(recorder, v[i + 1], shift_right(v[i], 52), limb_name(i + 1) + " plus the carry");
    v[i] = low_bits(v[i], 52);  // & LIMB52_MASK
  }
  return v;
}

Limbs mul_lazy(Recorder& recorder, const Limbs& a, const Limbs& b) {
  return reduce_columns(recorder, product_columns_onto(recorder, zero_columns(), a, b), 2, false);
}

Limbs mul(Recorder& recorder, const Limbs& a, const Limbs& b) {
  return carry(recorder, reduce_columns(recorder, product_columns_onto(recorder, zero_columns(), a, b), 3, false));
}

Limbs square_lazy(Recorder& recorder, const Limbs& a) {
  return reduce_columns(recorder, square_columns(recorder, a, NO_BIAS), 1, false);
}

Limbs square(Recorder& recorder, const Limbs& a) {
  return carry(recorder, reduce_columns(recorder, square_columns(recorder, a, NO_BIAS), 3, false));
}

Limbs square_lazy_biased(Recorder& recorder, const Limbs& a) {
  return reduce_columns(recorder, square_columns(recorder, a, s::SUB_WIDE_BIAS), 2, false);
}

Limbs square_times_two_lazy_biased(Recorder& recorder, const Limbs& a) {
  return reduce_columns(recorder, square_columns(recorder, a, s::SUB_BIAS), 2, true);
}

Limbs from_field_elements(Recorder& recorder, const Limbs& portable) {
  // repack51to52: a 128-bit accumulator takes limb after limb of 51 bits and
  // gives up 52 bits at a time; the last limb takes what remains.
  Limbs r(LIMBS);
  Interval acc = exactly(0);
  int bits = 0;
  int next = 0;
  for (int i = 0; i < 5; ++i) {
    acc = bounds::lane_add(recorder, acc, shift_left(portable[i], bits), 128,
                           "accumulator plus portable " + limb_name(i));
    bits += 51;
    while (bits >= 52 && next < 4) {
      r[next++] = low_bits(acc, 52);
      acc = shift_right(acc, 52);
      bits -= 52;
    }
  }
  recorder.fits(Kind::accumulator, acc, 64, "limb 4 as a 64-bit limb");
  r[4] = acc;
  return r;
}

Limbs to_bytes(Recorder& recorder, const Limbs& a) {
  // The limbs are laid side by side into four words (their bits do not
  // overlap: the stated input keeps limbs 0..3 below 2^52); word 3 is
  // (limb 3 >> 36) | (limb 4 << 16), which must keep limb 4's bits.
  const Interval word3 = shift_right(a[3], 36) + shift_left(a[4], 16);
  recorder.fits(Kind::accumulator, word3, 64, "word 3 (limb 4 << 16)");
  // Bit 255 folds back as 19 and p is subtracted once where the value is at
  // least p, both through 128-bit sums of a word and 19 or a carry; bit 255
  // of the result is clear.
  const Interval word = up_to(pow2(64) - 1);
  return Limbs{word, word, word, up_to(pow2(63) - 1)};
}

Limbs invert_batch(Recorder& recorder, const Limbs& a, const Limbs& factor) {
  carry(recorder, a);  // nonzero_lanes carries each element first
  Limbs r = mul(recorder, factor, factor);
  for (Interval& limb : r) limb.lo = 0;  // zero lanes give 0
  return r;
}

Limbs zero_columns() { return Limbs(COLUMNS, exactly(0)); }

Limbs add_product_columns(Recorder& recorder, const Limbs& a, const Limbs& b, const Limbs& z) {
  return product_columns_onto(recorder, z, a, b);
}

Limbs add_limbs(Recorder& recorder, const Limbs& z, const Limbs& c) {
  Limbs r = z;
  for (int i = 0; i < LIMBS; ++i) r[i] = lane_add(recorder, r[i], c[i], column_name(i) + " plus c");
  return r;
}

Limbs montgomery_reduce(Recorder& recorder, const Limbs& columns) {
  using namespace ed25519::backend::scalar_constants;
  static_assert(L_LIMBS[3] == 0, "montgomery_reduce skips limb 3 of L");
  Limbs z = columns;
  const Interval factor = exactly(L_FACTOR), l0 = exactly(L_LIMBS[0]), l1 = exactly(L_LIMBS[1]),
                 l2 = exactly(L_LIMBS[2]), l4 = exactly(L_LIMBS[4]);
  for (int i = 0; i < 5; ++i) {
    const std::string digit = "digit " + std::to_string(i);
    // The digit reads the low 52 bits of z[i], all it depends on.
    const Interval n = madd52lo(recorder, exactly(0), low_bits(z[i], 52), factor, digit);
    z[i] = madd52lo(recorder, z[i], n, l0, digit + " L[0] low half into " + column_name(i));
    z[i + 1] = madd52hi(recorder, z[i + 1], n, l0, digit + " L[0] high half into " + column_name(i + 1));
    z[i + 1] = madd52lo(recorder, z[i + 1], n, l1, digit + " L[1] low half into " + column_name(i + 1));
    z[i + 2] = madd52hi(recorder, z[i + 2], n, l1, digit + " L[1] high half into " + column_name(i + 2));
    z[i + 2] = madd52lo(recorder, z[i + 2], n, l2, digit + " L[2] low half into " + column_name(i + 2));
    z[i + 3] = madd52hi(recorder, z[i + 3], n, l2, digit + " L[2] high half into " + column_name(i + 3));
    z[i + 4] = madd52lo(recorder, z[i + 4], n, l4, digit + " L[4] low half into " + column_name(i + 4));
    z[i + 5] = madd52hi(recorder, z[i + 5], n, l4, digit + " L[4] high half into " + column_name(i + 5));
    z[i + 1] = lane_add(recorder, z[i + 1], shift_right(z[i], 52), column_name(i + 1) + " plus the carry");
  }
  Limbs r(LIMBS);
  for (int k = 5; k < 9; ++k) {
    z[k + 1] = lane_add(recorder, z[k + 1], shift_right(z[k], 52), column_name(k + 1) + " plus the carry");
    r[k - 5] = low_bits(z[k], 52);
  }
  r[4] = z[9];
  return r;
}

}  // namespace torvel::bounds::ifma_model
