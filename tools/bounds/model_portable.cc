#include "model_portable.h"

#include "crypto/ed25519/backend/arith/exponent_chains.h"
#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "machine.h"

namespace torvel::bounds::portable_model {

namespace {

namespace arith = ed25519::backend::arith;

constexpr int LIMBS = 5;

Interval add64(Recorder& recorder, Interval a, Interval b, const std::string& what) {
  return lane_add(recorder, a, b, 64, what);
}

Interval add128(Recorder& recorder, Interval a, Interval b, const std::string& what) {
  return lane_add(recorder, a, b, 128, what);
}

// field_detail::ColumnCarrier: column i plus the carry in, its low 51 bits
// kept as limb i, the rest (which must fit 64 bits) carried on; finish folds
// the last carry back times 19.
class ColumnCarrier {
 public:
  explicit ColumnCarrier(Recorder& recorder) : recorder_(recorder), v_(LIMBS) {}

  void column(int i, Interval sum) {
    sum = add128(recorder_, sum, carry_, column_name(i) + " plus the carry");
    v_[i] = low_bits(sum, 51);
    carry_ = shift_right(sum, 51);
    recorder_.fits(Kind::accumulator, carry_, 64, "carry out of " + column_name(i) + " (64 bits)");
  }

  Limbs finish() {
    const Interval c0 = add64(recorder_, times(carry_, 19), v_[0], "19 carry plus limb 0");
    v_[0] = low_bits(c0, 51);
    v_[1] = add64(recorder_, v_[1], shift_right(c0, 51), "limb 1 plus the carry");
    return v_;
  }

 private:
  Recorder& recorder_;
  Limbs v_;
  Interval carry_ = exactly(0);
};

// The sum of the 64 x 64 -> 128-bit products of a column, each pair named.
struct Term {
  Interval a, b;
  std::string name;
};

Interval column_sum(Recorder& recorder, int k, const std::vector<Term>& terms) {
  Interval sum = exactly(0);
  for (const Term& t : terms) {
    sum = add128(recorder, sum, mul64(recorder, t.a, t.b, t.name), column_name(k) + " plus " + t.name);
  }
  return sum;
}

// "x3 y1": the name of a product of limbs.
std::string product_name(char x, int i, char y, int j) {
  std::string name(1, x);
  name += std::to_string(i);
  name += ' ';
  name += y;
  name += std::to_string(j);
  return name;
}

// A 64-bit multiple k x of a limb, as mul and square form 19 b_j, 2 a_i.
Interval multiple(Recorder& recorder, Interval x, u128 k, const std::string& what) {
  const Interval r = times(x, k);
  recorder.fits(Kind::multiplier_input, r, 64, what + " (a 64-bit operand)");
  return r;
}

// field_detail::square_columns: the five columns of a^2, cross products
// formed once with a doubled operand, every column shifted by `shift`.
Limbs square_columns(Recorder& recorder, const Limbs& a, int shift) {
  const Interval d0 = multiple(recorder, a[0], 2, "2 a0"), d1 = multiple(recorder, a[1], 2, "2 a1"),
                 d2 = multiple(recorder, a[2], 2, "2 a2"), a3_2 = multiple(recorder, a[3], 2, "2 a3");
  const Interval a3_19 = multiple(recorder, a[3], 19, "19 a3"), a4_19 = multiple(recorder, a[4], 19, "19 a4");
  const std::vector<Term> columns[LIMBS] = {
      {{a[0], a[0], "a0 a0"}, {d1, a4_19, "2a1 19a4"}, {d2, a3_19, "2a2 19a3"}},
      {{d0, a[1], "2a0 a1"}, {d2, a4_19, "2a2 19a4"}, {a[3], a3_19, "a3 19a3"}},
      {{d0, a[2], "2a0 a2"}, {a[1], a[1], "a1 a1"}, {a3_2, a4_19, "2a3 19a4"}},
      {{d0, a[3], "2a0 a3"}, {d1, a[2], "2a1 a2"}, {a[4], a4_19, "a4 19a4"}},
      {{d0, a[4], "2a0 a4"}, {d1, a[3], "2a1 a3"}, {a[2], a[2], "a2 a2"}},
  };
  ColumnCarrier c(recorder);
  for (int k = 0; k < LIMBS; ++k) {
    const Interval sum = column_sum(recorder, k, columns[k]);
    c.column(k, lane_shift_left(recorder, sum, shift, 128, column_name(k) + " shifted"));
  }
  return c.finish();
}

// The chain's field policy (arith::invert_chain): the interval square and
// mul of this model, recording into the recorder of the invert() running.
thread_local Recorder* chain_recorder = nullptr;

struct IntervalField {
  using Fe = Limbs;
  static Fe square(const Limbs& a) { return portable_model::square(*chain_recorder, a); }
  static Fe square_n(const Limbs& a, int n) {
    Fe r = square(a);
    for (int i = 1; i < n; ++i) r = square(r);
    return r;
  }
  static Fe mul(const Limbs& a, const Limbs& b) { return portable_model::mul(*chain_recorder, a, b); }
};

}  // namespace

Limbs add(Recorder& recorder, const Limbs& a, const Limbs& b) {
  Limbs r(LIMBS);
  for (int i = 0; i < LIMBS; ++i) r[i] = add64(recorder, a[i], b[i], limb_name(i));
  return r;
}

Limbs sub(Recorder& recorder, const Limbs& a, const Limbs& b) {
  Limbs r(LIMBS);
  for (int i = 0; i < LIMBS; ++i) {
    const u128 two_p = i == 0 ? arith::FIELD_TWO_P_LIMB0 : arith::FIELD_TWO_P_LIMBS_1_TO_4;
    const Interval biased = add64(recorder, a[i], exactly(two_p), limb_name(i) + " plus 2p");
    r[i] = lane_sub(recorder, biased, b[i], limb_name(i) + " minus b");
  }
  return r;
}

Limbs neg(Recorder& recorder, const Limbs& a) { return sub(recorder, Limbs(LIMBS, exactly(0)), a); }

Limbs carry(Recorder& recorder, const Limbs& a) {
  Limbs v = a;
  for (int i = 0; i < 4; ++i) {
    v[i + 1] = add64(recorder, v[i + 1], shift_right(v[i], 51), limb_name(i + 1) + " plus the carry");
    v[i] = low_bits(v[i], 51);
  }
  v[0] = add64(recorder, v[0], times(shift_right(v[4], 51), 19), "limb 0 plus 19 times the carry out of limb 4");
  v[4] = low_bits(v[4], 51);
  return v;
}

Limbs mul(Recorder& recorder, const Limbs& a, const Limbs& b) {
  Interval b19[LIMBS];
  for (int j = 1; j < LIMBS; ++j) b19[j] = multiple(recorder, b[j], 19, "19 b" + std::to_string(j));
  const std::vector<Term> columns[LIMBS] = {
      {{a[0], b[0], "a0 b0"},
       {a[1], b19[4], "a1 19b4"},
       {a[2], b19[3], "a2 19b3"},
       {a[3], b19[2], "a3 19b2"},
       {a[4], b19[1], "a4 19b1"}},
      {{a[0], b[1], "a0 b1"},
       {a[1], b[0], "a1 b0"},
       {a[2], b19[4], "a2 19b4"},
       {a[3], b19[3], "a3 19b3"},
       {a[4], b19[2], "a4 19b2"}},
      {{a[0], b[2], "a0 b2"},
       {a[1], b[1], "a1 b1"},
       {a[2], b[0], "a2 b0"},
       {a[3], b19[4], "a3 19b4"},
       {a[4], b19[3], "a4 19b3"}},
      {{a[0], b[3], "a0 b3"},
       {a[1], b[2], "a1 b2"},
       {a[2], b[1], "a2 b1"},
       {a[3], b[0], "a3 b0"},
       {a[4], b19[4], "a4 19b4"}},
      {{a[0], b[4], "a0 b4"},
       {a[1], b[3], "a1 b3"},
       {a[2], b[2], "a2 b2"},
       {a[3], b[1], "a3 b1"},
       {a[4], b[0], "a4 b0"}},
  };
  ColumnCarrier c(recorder);
  for (int k = 0; k < LIMBS; ++k) c.column(k, column_sum(recorder, k, columns[k]));
  return c.finish();
}

Limbs square(Recorder& recorder, const Limbs& a) { return square_columns(recorder, a, 0); }

Limbs square_times_two(Recorder& recorder, const Limbs& a) { return square_columns(recorder, a, 1); }

Limbs invert(Recorder& recorder, const Limbs& a) {
  Recorder* const outer = chain_recorder;
  chain_recorder = &recorder;
  const Limbs r = arith::invert_chain<IntervalField>(a);
  chain_recorder = outer;
  return r;
}

Limbs to_bytes(Recorder& recorder, const Limbs& a) {
  Limbs h = carry(recorder, carry(recorder, a));
  // q = 1 exactly when h >= p, found by propagating h + 19.
  Interval q = shift_right(add64(recorder, h[0], exactly(19), "limb 0 plus 19"), 51);
  for (int i = 1; i < LIMBS; ++i) q = shift_right(add64(recorder, h[i], q, limb_name(i) + " plus q"), 51);
  h[0] = add64(recorder, h[0], times(q, 19), "limb 0 plus 19 q");
  for (int i = 0; i < 4; ++i) {
    h[i + 1] = add64(recorder, h[i + 1], shift_right(h[i], 51), limb_name(i + 1) + " plus the carry");
    h[i] = low_bits(h[i], 51);
  }
  h[4] = low_bits(h[4], 51);  // drops bit 255
  // Words 0..2 take any 64 bits; word 3 is (limb 3 >> 39) | (limb 4 << 12).
  const Interval word = up_to(pow2(64) - 1);
  return Limbs{word, word, word, up_to((h[3].hi >> 39) + (h[4].hi << 12))};
}

Limbs from_bytes(const Limbs& words) {
  const Interval limb = up_to(arith::FIELD_LIMB_MASK);
  return Limbs{limb, limb, limb, limb, low_bits(shift_right(words[3], 12), 51)};
}

Limbs encode(Recorder& recorder, const Limbs& x, const Limbs& y) {
  to_bytes(recorder, x);  // is_negative(x)
  Limbs words = to_bytes(recorder, y);
  words[3].hi += pow2(63);  // out[31] |= parity << 7
  return words;
}

Limbs mul_wide(Recorder& recorder, const Limbs& a, const Limbs& b) {
  Limbs t(9, exactly(0));
  for (int i = 0; i < LIMBS; ++i) {
    for (int j = 0; j < LIMBS; ++j) {
      const std::string term = product_name('a', i, 'b', j);
      t[i + j] = add128(recorder, t[i + j], mul64(recorder, a[i], b[j], term), column_name(i + j) + " plus " + term);
    }
  }
  return t;
}

Limbs add_limbs(Recorder& recorder, const Limbs& t, const Limbs& c) {
  Limbs r = t;
  for (int i = 0; i < LIMBS; ++i) r[i] = add128(recorder, r[i], c[i], column_name(i) + " plus c");
  return r;
}

Limbs montgomery_reduce(Recorder& recorder, const Limbs& t) {
  using ed25519::backend::scalar_constants::L_LIMBS;
  Interval n[LIMBS];
  Interval acc = exactly(0);
  // Each step picks the digit n[i] that makes the running sum divisible by
  // 2^52 (a 64-bit product masked to 52 bits) and shifts that limb out.
  for (int i = 0; i < LIMBS; ++i) {
    const std::string step = "step " + std::to_string(i);
    acc = add128(recorder, acc, t[i], step + " plus " + column_name(i));
    for (int j = 0; j < i; ++j) {
      const std::string term = product_name('n', j, 'L', i - j);
      acc = add128(recorder, acc, mul64(recorder, n[j], exactly(L_LIMBS[i - j]), term), step + " plus " + term);
    }
    n[i] = up_to(pow2(52) - 1);
    acc = add128(recorder, acc, mul64(recorder, n[i], exactly(L_LIMBS[0]), "n L0"), step + " plus n L0");
    acc = shift_right(acc, 52);
  }
  Limbs r(LIMBS);
  for (int i = 5; i < 9; ++i) {
    const std::string step = "step " + std::to_string(i);
    acc = add128(recorder, acc, t[i], step + " plus " + column_name(i));
    for (int j = i - 4; j < LIMBS; ++j) {
      const std::string term = product_name('n', j, 'L', i - j);
      acc = add128(recorder, acc, mul64(recorder, n[j], exactly(L_LIMBS[i - j]), term), step + " plus " + term);
    }
    r[i - 5] = low_bits(acc, 52);
    acc = shift_right(acc, 52);
  }
  recorder.fits(Kind::accumulator, acc, 64, "limb 4 as a 64-bit limb");
  r[4] = acc;
  return subtract_l_if_above(recorder, r);
}

Limbs add_carried(Recorder& recorder, const Limbs& a, const Limbs& b) {
  Limbs sum(LIMBS);
  Interval c = exactly(0);
  for (int i = 0; i < LIMBS; ++i) {
    const Interval t = add64(recorder, add64(recorder, a[i], b[i], limb_name(i)), c, limb_name(i) + " plus the carry");
    sum[i] = low_bits(t, 52);
    c = shift_right(t, 52);
    // sum.v[4] |= c << 52 puts the top carry back: limb 4 is t whole.
    if (i == 4) sum[i] = up_to(t.hi);
  }
  return sum;
}

Limbs subtract_l_if_above(Recorder&, const Limbs& a) {
  // a - L limb by limb, each masked to 52 bits (the borrow is bit 63 of the
  // wrapped difference), kept where no borrow leaves the top limb: there
  // limb 4 of a - L lies between 0 and limb 4 of a.
  Limbs r(LIMBS);
  for (int i = 0; i < 4; ++i) r[i] = hull(a[i], up_to(pow2(52) - 1));
  r[4] = up_to(a[4].hi);
  return r;
}

}  // namespace torvel::bounds::portable_model
