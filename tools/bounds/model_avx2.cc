/*
 * Pushes limb intervals through the lane arithmetic of each field operation, so that an overflow,
 * underflow or too wide multiplier operand shows up in the Recorder. Products and squares first
 * gather ten columns, which carry_limbs checks against the stated CARRY_INPUT and brings back to
 * near the limb widths. Sums, differences and negations return uncarried limbs, whose growth the
 * next operation has to absorb. Conversions pair limbs 2i and 2i + 1 with the portable limb i, and
 * encoding is finished by the portable model.
 */
#include "model_avx2.h"

#include "crypto/ed25519/backend/arith/field.h"
#include "machine.h"
#include "model_portable.h"
#include "stated_bounds.h"

namespace torvel::bounds::avx2_model {

namespace {

namespace s = stated::avx2;
namespace b51 = ed25519::backend::arith::bounds51;

constexpr int LIMBS = s::LIMBS;

constexpr bool odd(int i) { return (i & 1) != 0; }

Interval add64(Recorder& recorder, Interval a, Interval b, const std::string& what) {
  return lane_add(recorder, a, b, 64, what);
}

// field25_detail::times19: x + 2x + 16x by shifts and adds, for x below
// 2^TIMES19_OPERAND_BITS.
Interval times19(Recorder& recorder, Interval x, const std::string& what) {
  // The three shifted terms rise together, so adding their intervals loses nothing: x = [1, 3]
  // gives [3, 9] + [16, 48] = [19, 57].
  recorder.below(Kind::stated_bound, x, pow2(s::TIMES19_OPERAND_BITS), what + " (times19 operand)");
  const Interval x2 = lane_shift_left(recorder, x, 1, 64, what + " << 1");
  const Interval x16 = lane_shift_left(recorder, x, 4, 64, what + " << 4");
  return add64(recorder, add64(recorder, x, x2, what + " + 2x"), x16, what + " + 16x");
}

// field25_detail::carry_limbs: twelve carry steps in the code's order, two
// interleaved chains 0 -> 1 -> ... -> 5 and 4 -> 5 -> ... -> 9 -> 0 -> 1.
Limbs carry_limbs(Recorder& recorder, Limbs v) {
  for (int i = 0; i < LIMBS; ++i) {
    recorder.below(Kind::stated_bound, v[i], s::CARRY_INPUT.below[i], limb_name(i) + " entering carry_limbs");
  }
  // Limbs 4 and 0 are carried twice because a carry reaches them after their first step, from limb
  // 3 and limb 9. Limbs 5 and 1 receive the last carries and are not masked again, so they may end
  // slightly above their width.
  constexpr int ORDER[12] = {0, 4, 1, 5, 2, 6, 3, 7, 4, 8, 9, 0};
  for (const int from : ORDER) {
    const int to = (from + 1) % LIMBS;
    // The carry must be taken before the next line masks the limb. At width 26, [0, 2^30] gives a
    // carry of [0, 16] and leaves [0, 2^26 - 1].
    const Interval c = shift_right(v[from], s::WIDTH[from]);
    v[from] = low_bits(v[from], s::WIDTH[from]);
    const std::string what = limb_name(to) + " plus the carry out of " + limb_name(from);
    // The carry out of limb 9 has weight 2^255, which is 19 mod p, hence times19 on the way into
    // limb 0.
    v[to] = add64(recorder, v[to], from == LIMBS - 1 ? times19(recorder, c, what) : c, what);
  }
  return v;
}

std::string term_name(int i, const char* left, int j, const char* right) {
  return std::string(left) + std::to_string(i) + " " + right + std::to_string(j);
}

// field25_detail::mul_columns: f_i (2 f_i when i and j are odd) times g_j
// (19 g_j when i + j wraps) into column (i + j) mod 10.
Limbs mul_columns(Recorder& recorder, const Limbs& f, const Limbs& g) {
  const Interval nineteen = exactly(19);
  Limbs g19(LIMBS);
  // g0 never wraps, so g19[0] stays unused. As 19 g_j is later a 32-bit operand itself, g_j may be
  // at most 226050910.
  for (int j = 1; j < LIMBS; ++j) g19[j] = mul32(recorder, g[j], nineteen, "19 g" + std::to_string(j));
  Limbs h(LIMBS);
  for (int i = 0; i < LIMBS; ++i) {
    const Interval fi = f[i];
    // Odd limbs have their weight rounded up by half a bit: f1 g1 has weight 2^(26 + 26), twice
    // the 2^51 of column 2.
    const Interval fi2 = odd(i) ? add64(recorder, fi, fi, "2 f" + std::to_string(i)) : fi;
    for (int j = 0; j < LIMBS; ++j) {
      const int k = (i + j) % LIMBS;
      const bool twice = odd(i) && odd(j), wraps = i + j >= LIMBS;
      const std::string name = term_name(i, twice ? "2f" : "f", j, wraps ? "19g" : "g");
      const Interval term = mul32(recorder, twice ? fi2 : fi, wraps ? g19[j] : g[j], name);
      // Row 0 reaches each column once and starts it; later rows add to it.
      h[k] = i == 0 ? term : add64(recorder, h[k], term, column_name(k) + " plus " + name);
    }
  }
  return h;
}

// field25_detail::square_columns: the products f_i f_j (i <= j) once, the
// factors 2 (i != j) and 2 (both odd) on the left operand, 19 (wrapping) on
// the right.
Limbs square_columns(Recorder& recorder, const Limbs& f) {
  const Interval nineteen = exactly(19);
  Limbs f19(LIMBS);
  // With i <= j a product wraps only if j is at least 5, so the lower entries are not needed.
  for (int j = LIMBS / 2; j < LIMBS; ++j) f19[j] = mul32(recorder, f[j], nineteen, "19 f" + std::to_string(j));
  Limbs h(LIMBS);
  bool started[LIMBS] = {};
  for (int i = 0; i < LIMBS; ++i) {
    const Interval f1 = f[i];
    const Interval f2 = add64(recorder, f1, f1, "2 f" + std::to_string(i));
    const Interval f4 = add64(recorder, f2, f2, "4 f" + std::to_string(i));
    for (int j = i; j < LIMBS; ++j) {
      const int k = (i + j) % LIMBS;
      // For i = 1, j = 3 the factor is 4; for i = j = 5 it is 2, and the term 2f5 19f5 goes into
      // column 0.
      const int factor = (i != j ? 2 : 1) * (odd(i) && odd(j) ? 2 : 1);
      const bool wraps = i + j >= LIMBS;
      const char* left_name = factor == 1 ? "f" : factor == 2 ? "2f" : "4f";
      const std::string name = term_name(i, left_name, j, wraps ? "19f" : "f");
      const Interval left = factor == 1 ? f1 : factor == 2 ? f2 : f4;
      const Interval term = mul32(recorder, left, wraps ? f19[j] : f[j], name);
      h[k] = started[k] ? add64(recorder, h[k], term, column_name(k) + " plus " + name) : term;
      started[k] = true;
    }
  }
  return h;
}

}  // namespace

Limbs add(Recorder& recorder, const Limbs& a, const Limbs& b) {
  Limbs r(LIMBS);
  for (int i = 0; i < LIMBS; ++i) r[i] = add64(recorder, a[i], b[i], limb_name(i));
  return r;
}

Limbs sub(Recorder& recorder, const Limbs& a, const Limbs& b) {
  Limbs r(LIMBS);
  for (int i = 0; i < LIMBS; ++i) {
    // Adding 2p keeps the value mod p and lifts the low end: limb i cannot underflow while b[i].hi
    // <= a[i].lo + TWO_P[i].
    const Interval biased = add64(recorder, a[i], exactly(s::TWO_P[i]), limb_name(i) + " plus 2p");
    r[i] = lane_sub(recorder, biased, b[i], limb_name(i) + " minus b");
  }
  return r;
}

Limbs neg(Recorder& recorder, const Limbs& a) {
  Limbs r(LIMBS);
  for (int i = 0; i < LIMBS; ++i) r[i] = lane_sub(recorder, exactly(s::TWO_P[i]), a[i], "2p minus " + limb_name(i));
  return r;
}

Limbs carry(Recorder& recorder, const Limbs& a) { return carry_limbs(recorder, a); }

Limbs mul(Recorder& recorder, const Limbs& a, const Limbs& b) {
  return carry_limbs(recorder, mul_columns(recorder, a, b));
}

Limbs square(Recorder& recorder, const Limbs& a) { return carry_limbs(recorder, square_columns(recorder, a)); }

Limbs square_times_two(Recorder& recorder, const Limbs& a) {
  Limbs h = square_columns(recorder, a);
  // Doubling comes before the carry, so each column of the square must stay below half its
  // CARRY_INPUT bound.
  for (int i = 0; i < LIMBS; ++i) h[i] = add64(recorder, h[i], h[i], column_name(i) + " doubled");
  return carry_limbs(recorder, h);
}

Limbs from_field_elements(const Limbs& portable) {
  Limbs r(LIMBS);
  for (int i = 0; i < 5; ++i) {
    r[2 * i] = low_bits(portable[i], 26);
    // Not masked: a portable limb of 51 bits leaves 25 here, but one up to 2^52 - 1 leaves 2^26 -
    // 1.
    r[2 * i + 1] = shift_right(portable[i], 26);
  }
  return r;
}

Limbs to_bytes(Recorder& recorder, const Limbs& a) {
  // lane_value: limbs 2i and 2i + 1 joined into the 51-bit limb i, carried
  // by arith::carry ("In: within CARRY_INPUT") for arith::to_bytes ("In:
  // tight").
  Limbs joined(5);
  for (int i = 0; i < 5; ++i) {
    const Interval high = lane_shift_left(recorder, a[2 * i + 1], 26, 64, limb_name(2 * i + 1) + " << 26");
    // An addition, so an even limb above 26 bits is still counted in full. Limbs up to 2^26 - 1
    // and 2^25 - 1 join to at most 2^51 - 1.
    joined[i] = add64(recorder, a[2 * i], high, "portable " + limb_name(i));
    recorder.below(Kind::stated_bound, joined[i], b51::CARRY_INPUT.below[i],
                   "portable " + limb_name(i) + " as arith::carry takes it");
  }
  const Limbs carried = portable_model::carry(recorder, joined);
  for (int i = 0; i < 5; ++i) {
    recorder.below(Kind::stated_bound, carried[i], b51::TIGHT.below[i],
                   "carried portable " + limb_name(i) + " as arith::to_bytes takes it");
  }
  return portable_model::to_bytes(recorder, carried);
}

Limbs invert_batch(Recorder& recorder, const Limbs& a, const Limbs& factor, const Limbs& portable) {
  // Called for the checks it records; the result is dropped, as the output bounds come from factor
  // and portable alone.
  carry(recorder, a);  // nonzero_lanes carries each element first
  // mul rather than square, because the two factors are different values that merely share the
  // same intervals.
  Limbs r = either(mul(recorder, factor, factor), from_field_elements(portable));
  for (Interval& limb : r) limb.lo = 0;  // zero lanes give 0
  return r;
}

}  // namespace torvel::bounds::avx2_model
