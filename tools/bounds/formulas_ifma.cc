// The AVX-512 IFMA backend's tables: bounds from backend/ifma/field.h and
// scalar.cc, its operations over model_ifma, and its formulas, each step a
// line of backend/ifma/point.h (or the encoding and scalar code) as written
// there.
#include "analysis.h"
#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "model_ifma.h"
#include "model_portable.h"
#include "stated_bounds.h"

namespace torvel::bounds {

namespace {

namespace m = ifma_model;
namespace s = stated::ifma;
namespace sc = stated::scalar;

// Names the limits that the type and operation tables below refer to by string, so a key here must
// match its uses there letter for letter. A bound has one entry per limb, lowest first, and a
// smaller last entry limits the whole value: four words with 2^63 on the last give 192 + 63 = 255
// bits. std::map holds one entry per key, so a repeated name loses one of its bounds without an
// error.
std::map<std::string, Bound> ifma_bounds() {
  const u128 limb = sc::LIMB;
  // The scalar rows vary in limb 4, which starts at bit 4 * 52 = 208. A 256-bit value leaves 48
  // bits for it, a value below 2^255 leaves 47, and bits 260..511, being 252 bits wide, leave 44.
  // A column is a 64-bit lane, hence 2^64 for "columns", while montgomery_reduce has a limit of
  // its own that the accumulated products must meet.
  return {
      {"Fe52x8", bound_from(s::TIGHT)},
      {"Fe52x8Loose", bound_from(s::LOOSE)},
      {"carried", bound_from(s::CARRIED)},
      {"converted", bound_from(s::REPACKED)},
      {"sub operand a", bound_from(s::SUB_MINUEND)},
      {"sub result", bound_from(s::DIFFERENCE)},
      {"sub_wide operand", bound_from(s::WIDE_OPERAND)},
      {"sub_wide result", bound_from(s::WIDE_DIFFERENCE)},
      {"neg result", bound_from(s::NEGATION)},
      {"lazy product", bound_from(s::LAZY_PRODUCT)},
      {"lazy square", bound_from(s::LAZY_SQUARE)},
      {"square_lazy_biased result", bound_from(s::BIASED_SQUARE)},
      {"square_times_two_lazy_biased result", bound_from(s::BIASED_DOUBLE_SQUARE)},
      {"to_bytes operand", bound_from(s::TO_BYTES_INPUT)},
      {"bytes", {{pow2(64)}, {pow2(64)}, {pow2(64)}, {pow2(63)}}},
      {"FieldElement", bound_from(ed25519::backend::arith::bounds51::TIGHT)},
      // scalar.cc
      {"Sc52x8", every_limb_below(5, sc::LIMB)},
      {"Sc52x8 of 32 bytes", {{limb}, {limb}, {limb}, {limb}, {sc::LIMB4_OF_32_BYTES}}},
      {"Sc52x8 below 2^255", {{limb}, {limb}, {limb}, {limb}, {sc::LIMB4_BELOW_2_255}}},
      {"Sc52x8 of bits 260..511", {{limb}, {limb}, {limb}, {limb}, {sc::HIGH_LIMB4}}},
      {"columns", every_limb_below(10, pow2(64))},
      {"montgomery_reduce operand", every_limb_below(10, pow2(sc::IFMA_COLUMN_BITS))},
      {"below 2^255", {{limb}, {limb}, {limb}, {limb}, {sc::REDUCED_LIMB4}}},
  };
}

// Ties each type name used in the formulas to its limb positions, in bits, and to a bound name
// from ifma_bounds. Fe52x8 and Fe52x8Loose both sit at 0, 52, 104, 156 and 208, so the choice
// between them on a step says how large the limbs may be, not how they are arranged.
std::map<std::string, Type> ifma_types() {
  const std::vector<int> radix52 = positions_every(5, 52);
  // FieldElement keeps the 51-bit spacing, 0 to 204, so from_field_elements or splat has to
  // convert it before the 52-bit operations can take it. A mask has no limbs. The ten columns, at
  // 0 to 468, are one more than the nine sums i + j of a 5 by 5 product, because IFMA splits a
  // product into 52-bit halves and the high half belongs one column up. "32 bytes mod L" is still
  // described as five limbs, since store32 passes its operand through unchanged.
  return {
      {"Fe52x8", {radix52, "Fe52x8"}},
      {"Fe52x8Loose", {radix52, "Fe52x8Loose"}},
      {"FieldElement", {positions_every(5, 51), "FieldElement"}},
      {"__mmask8", {{}, ""}},
      {"bytes", {positions_every(4, 64), "bytes", true}},
      {"Sc52x8", {radix52, "Sc52x8"}},
      {"Sc52x8 of 32 bytes", {radix52, "Sc52x8 of 32 bytes"}},
      {"Sc52x8 below 2^255", {radix52, "Sc52x8 below 2^255"}},
      {"Sc52x8 of bits 260..511", {radix52, "Sc52x8 of bits 260..511"}},
      {"__m512i[10]", {positions_every(10, 52), "columns"}},
      {"32 bytes mod L", {radix52, "Sc52x8 of 32 bytes", true}},
  };
}

// A row gives the operand bounds, the result bound, what the operation means as arithmetic on the
// value, and the model that works out the limbs. M::same marks operations that move carries,
// change the layout or subtract L but keep the residue. The key is the word the formulas call, so
// a new call in a formula needs a row here first.
std::map<std::string, Operation> ifma_operations() {
  using M = Meaning;
  // The select model ignores the mask a[0] and joins both alternatives, since a lane may take
  // either one; a step after a select therefore has to hold for both. splat shares the
  // from_field_elements model because both turn 51-bit limbs into 52-bit ones. subtract_l_if_above
  // can borrow the portable model because both backends keep scalars in five limbs of 52 bits.
  return {
      // "In: a + b within LOOSE": the result's bound, and the model's lane
      // overflow check.
      {"add", {{"", ""}, "Fe52x8Loose", M::add, model_of(m::add)}},
      {"sub", {{"sub operand a", "Fe52x8"}, "sub result", M::sub, model_of(m::sub)}},
      {"sub_wide", {{"sub_wide operand", "sub_wide operand"}, "sub_wide result", M::sub, model_of(m::sub_wide)}},
      {"neg", {{"Fe52x8"}, "neg result", M::neg, model_of(m::neg)}},
      // "for a biased value a whose every limb is at least the largest limb
      // b may have": the model's underflow check.
      {"sub_biased", {{"", ""}, "", M::sub, model_of(m::sub_biased)}},
      {"carry", {{"Fe52x8Loose"}, "carried", M::same, model_of(m::carry)}},
      {"mul_lazy", {{"Fe52x8", "Fe52x8"}, "lazy product", M::mul, model_of(m::mul_lazy)}},
      {"mul", {{"Fe52x8", "Fe52x8"}, "carried", M::mul, model_of(m::mul)}},
      {"square_lazy", {{"Fe52x8"}, "lazy square", M::square, model_of(m::square_lazy)}},
      {"square", {{"Fe52x8"}, "carried", M::square, model_of(m::square)}},
      {"square_lazy_biased", {{"Fe52x8"}, "square_lazy_biased result", M::square, model_of(m::square_lazy_biased)}},
      {"square_times_two_lazy_biased",
       {{"Fe52x8"}, "square_times_two_lazy_biased result", M::twice_square, model_of(m::square_times_two_lazy_biased)}},
      {"select",
       {{"", "", ""}, "", M::select, [](Recorder&, const Backend&, const Args& a) { return either(a[1], a[2]); }}},
      {"from_field_elements", {{"FieldElement"}, "converted", M::same, model_of(m::from_field_elements)}},
      {"splat", {{"FieldElement"}, "converted", M::same, model_of(m::from_field_elements)}},
      {"to_bytes", {{"to_bytes operand"}, "bytes", M::same, model_of(m::to_bytes)}},
      // "Out: tight, within CARRIED."
      {"invert_batch",
       {{"Fe52x8"},
        "carried",
        M::invert,
        [](Recorder& r, const Backend& b, const Args& a) {
          // The formula passes only p.Z, but the model wants a second value as well. That value is
          // built from this backend's "Fe52x8" bound, not from an operand, so changing that row in
          // ifma_bounds changes the inversion's analysis even where p.Z stays the same.
          return m::invert_batch(r, a[0], worst_case(b, "Fe52x8"));
        }}},
      // scalar.cc
      {"zero_columns", {{}, "", M::zero, [](Recorder&, const Backend&, const Args&) { return m::zero_columns(); }}},
      {"splat_limbs", {{"Sc52x8"}, "", M::same, unchanged()}},
      {"add_product_columns", {{"Sc52x8", "Sc52x8", "columns"}, "", M::multiply_add, model_of(m::add_product_columns)}},
      // The loop "z[i] = _mm512_add_epi64(z[i], lc.v[i])" over the five limbs.
      {"add_limbs", {{"columns", "Sc52x8"}, "", M::add, model_of(m::add_limbs)}},
      // "In: columns < 2^57"; "Out: limbs < 2^52 and value below t / R + L
      // < 2^255".
      {"montgomery_reduce",
       {{"montgomery_reduce operand"}, "below 2^255", M::montgomery_reduce, model_of(m::montgomery_reduce)}},
      // "In: limbs < 2^52, value < 2^255."
      {"subtract_l_if_above", {{"below 2^255"}, "", M::same, model_of(portable_model::subtract_l_if_above)}},
      // "Writes limbs (each < 2^52, value < 2^256)".
      {"store32", {{"Sc52x8 of 32 bytes"}, "", M::same, unchanged()}},
  };
}

// D2 comes from the arith constants in 51-bit limbs, which is why it is typed FieldElement and why
// to_cached reaches it through splat(D2). The scalar constants are already in 52-bit limbs and
// need no conversion. All three are read from the headers the backend uses, so their values are
// not repeated here.
std::map<std::string, Constant> ifma_constants() {
  using namespace ed25519::backend;
  const auto portable = [](const arith::FieldElement& c) {
    return Constant{"FieldElement", {c.v[0], c.v[1], c.v[2], c.v[3], c.v[4]}};
  };
  // Taking the array by reference keeps its length in the type: a constant that does not have
  // exactly five limbs fails to compile instead of being read past its end.
  const auto limbs = [](const std::uint64_t(&c)[5]) { return Constant{"Sc52x8", {c[0], c[1], c[2], c[3], c[4]}}; };
  return {
      {"D2", portable(arith::field_constants::D2)},
      {"R_MOD_L", limbs(scalar_constants::R_MOD_L)},
      {"RR_MOD_L", limbs(scalar_constants::RR_MOD_L)},
  };
}

// point52_detail::finish_add(a, b, c, d, negate).
std::vector<Step> finish_add() {
  // The caller's steps must have set a, b, c and d before these run. Both d + c and d - c are
  // computed and the mask then picks between them, so one sequence serves addition and
  // subtraction: with d = 10 and c = 3, a clear negate gives Z = 13 and T = 7, a set one gives Z =
  // 7 and T = 13. The differences use sub_wide because the operands are uncarried products or
  // sums, while sub wants a carried Fe52x8 to subtract.
  return {
      {"Fe52x8", "d_plus_c", "carry(add(d, c))"},
      {"Fe52x8", "d_minus_c", "carry(sub_wide(d, c))"},
      {"Fe52x8", "r.X", "carry(sub_wide(a, b))"},
      {"Fe52x8", "r.Y", "carry(add(a, b))"},
      {"Fe52x8", "r.Z", "select(negate, d_plus_c, d_minus_c)"},
      {"Fe52x8", "r.T", "select(negate, d_minus_c, d_plus_c)"},
  };
}

// A formula lists its source, modulus, inputs, steps and outputs. Steps depend on order: an
// expression uses inputs, constants and names set by earlier steps, and a name may be set again,
// as z is in the scalar formulas. The type on a step is a claim about its result, so dropping a
// carry means both changing that type and checking each later use.
std::vector<Formula> ifma_formulas() {
  const std::string point_h = "backend/ifma/point.h";
  // Completed points enter through this list too, because finish_add and double_point carry all
  // four coordinates to Fe52x8. They have to, as mul takes Fe52x8 on both sides and the next
  // formula multiplies these coordinates directly.
  const std::vector<Input> extended = {{"Fe52x8", "p.X"}, {"Fe52x8", "p.Y"}, {"Fe52x8", "p.Z"}, {"Fe52x8", "p.T"}};
  // double_point needs no T. For X = 2, Y = 3, Z = 1 it gets xx = 4, yy = 9, zz2 = 2 and
  // sum_squared = 25, then Y = 13, X = 25 - 13 = 12, Z = 5 and T = 2 - 5 = -3. r.Y and r.Z must
  // come before r.X and r.T, which subtract them. The biased squares are the ones sub_biased
  // subtracts from; xx is never in that place and stays plain.
  const std::vector<Input> projective = {{"Fe52x8", "p.X"}, {"Fe52x8", "p.Y"}, {"Fe52x8", "p.Z"}};
  // Keeps Y + X and Y - X ready made, so the additions can go straight to their multiplications.
  const std::vector<Input> sum_form = {
      {"Fe52x8", "p.y_plus_x"}, {"Fe52x8", "p.y_minus_x"}, {"Fe52x8", "p.Z"}, {"Fe52x8", "p.T"}};
  // A completed point stands for x = X/Z and y = Y/T, and the conversions multiply crosswise to
  // reach the common denominator Z * T. The doubling example 12, 13, 5, -3 becomes X = -36, Y =
  // 65, Z = -15 and T = 12 * 13 = 156, which equals X * Y / Z as an extended point requires.
  const std::vector<std::string> xyzt = {"r.X", "r.Y", "r.Z", "r.T"};
  // With R = 2^260, scalar_reduce_x8 forms (low * R + high * R^2) / R = low + high * R mod L.
  // Since low < R and high < 2^252, t / R stays below L + L/256, so montgomery_reduce returns less
  // than 3L and two subtractions are needed. scalar_mul_add_x8 reduces twice, the second time with
  // RR_MOD_L to cancel both divisions by R; there m < 2^255 gives less than L + L/32 + a residue's
  // rounding, under 2L, and one subtraction is enough.
  return {
      {"negate",
       point_h,
       Modulus::p,
       extended,
       {
           {"Fe52x8", "r.X", "carry(neg(p.X))"},
           {"Fe52x8", "r.Y", "p.Y"},
           {"Fe52x8", "r.Z", "p.Z"},
           {"Fe52x8", "r.T", "carry(neg(p.T))"},
       },
       xyzt},
      {"to_projective(Completed)",
       point_h,
       Modulus::p,
       extended,
       {
           {"Fe52x8", "r.X", "mul(p.X, p.T)"},
           {"Fe52x8", "r.Y", "mul(p.Y, p.Z)"},
           {"Fe52x8", "r.Z", "mul(p.Z, p.T)"},
       },
       {"r.X", "r.Y", "r.Z"}},
      {"to_extended(Completed)",
       point_h,
       Modulus::p,
       extended,
       {
           {"Fe52x8", "r.X", "mul(p.X, p.T)"},
           {"Fe52x8", "r.Y", "mul(p.Y, p.Z)"},
           {"Fe52x8", "r.Z", "mul(p.Z, p.T)"},
           {"Fe52x8", "r.T", "mul(p.X, p.Y)"},
       },
       xyzt},
      {"double_point",
       point_h,
       Modulus::p,
       projective,
       {
           {"Fe52x8Loose", "xx", "square_lazy(p.X)"},
           {"Fe52x8Loose", "yy", "square_lazy_biased(p.Y)"},
           {"Fe52x8Loose", "zz2", "square_times_two_lazy_biased(p.Z)"},
           {"Fe52x8Loose", "sum_squared", "square_lazy_biased(carry(add(p.X, p.Y)))"},
           {"Fe52x8", "r.Y", "carry(add(yy, xx))"},
           {"Fe52x8", "r.X", "carry(sub_biased(sum_squared, r.Y))"},
           {"Fe52x8", "r.Z", "carry(sub_biased(yy, xx))"},
           {"Fe52x8", "r.T", "carry(sub_biased(zz2, r.Z))"},
       },
       xyzt},
      {"to_sum_form(Completed)",
       point_h,
       Modulus::p,
       extended,
       {
           {"Fe52x8Loose", "x", "mul_lazy(p.X, p.T)"},
           {"Fe52x8Loose", "y", "mul_lazy(p.Y, p.Z)"},
           {"Fe52x8", "r.y_plus_x", "carry(add(y, x))"},
           {"Fe52x8", "r.y_minus_x", "carry(sub_wide(y, x))"},
           {"Fe52x8", "r.Z", "mul(p.Z, p.T)"},
           {"Fe52x8", "r.T", "mul(p.X, p.Y)"},
       },
       {"r.y_plus_x", "r.y_minus_x", "r.Z", "r.T"}},
      {"to_sum_form(Extended)",
       point_h,
       Modulus::p,
       extended,
       {
           {"Fe52x8", "r.y_plus_x", "carry(add(p.Y, p.X))"},
           {"Fe52x8", "r.y_minus_x", "carry(sub(p.Y, p.X))"},
           {"Fe52x8", "r.Z", "p.Z"},
           {"Fe52x8", "r.T", "p.T"},
       },
       {"r.y_plus_x", "r.y_minus_x", "r.Z", "r.T"}},
      {"to_cached",
       point_h,
       Modulus::p,
       then(sum_form, {{"Fe52x8", "d2", "splat(D2)"}}),
       {
           {"Fe52x8", "r.y_plus_x", "p.y_plus_x"},
           {"Fe52x8", "r.y_minus_x", "p.y_minus_x"},
           {"Fe52x8", "r.z2", "carry(add(p.Z, p.Z))"},
           {"Fe52x8", "r.t2d", "mul(p.T, d2)"},
       },
       {"r.y_plus_x", "r.y_minus_x", "r.z2", "r.t2d"}},
      {"add(SumForm, Cached)", point_h, Modulus::p,
       then(sum_form, {{"Fe52x8", "q.y_plus_x"},
                       {"Fe52x8", "q.y_minus_x"},
                       {"Fe52x8", "q.z2"},
                       {"Fe52x8", "q.t2d"},
                       {"__mmask8", "negate"}}),
       then(
           {
               {"Fe52x8", "ypx", "select(negate, q.y_plus_x, q.y_minus_x)"},
               {"Fe52x8", "ymx", "select(negate, q.y_minus_x, q.y_plus_x)"},
               {"Fe52x8Loose", "a", "mul_lazy(p.y_plus_x, ypx)"},
               {"Fe52x8Loose", "b", "mul_lazy(p.y_minus_x, ymx)"},
               {"Fe52x8Loose", "c", "mul_lazy(p.T, q.t2d)"},
               {"Fe52x8Loose", "d", "mul_lazy(p.Z, q.z2)"},
           },
           finish_add()),
       xyzt},
      {"add(SumForm, Niels)", point_h, Modulus::p,
       then(sum_form,
            {{"Fe52x8", "q.y_plus_x"}, {"Fe52x8", "q.y_minus_x"}, {"Fe52x8", "q.xy2d"}, {"__mmask8", "negate"}}),
       then(
           {
               {"Fe52x8", "ypx", "select(negate, q.y_plus_x, q.y_minus_x)"},
               {"Fe52x8", "ymx", "select(negate, q.y_minus_x, q.y_plus_x)"},
               {"Fe52x8Loose", "a", "mul_lazy(p.y_plus_x, ypx)"},
               {"Fe52x8Loose", "b", "mul_lazy(p.y_minus_x, ymx)"},
               {"Fe52x8Loose", "c", "mul_lazy(p.T, q.xy2d)"},
               {"Fe52x8Loose", "d", "add(p.Z, p.Z)"},
           },
           finish_add()),
       xyzt},
      {"from_field_elements",
       "backend/ifma/field.h",
       Modulus::p,
       {{"FieldElement", "lanes"}},
       {
           {"Fe52x8", "r", "from_field_elements(lanes)"},
       },
       {"r"}},
      // The affine encoding of projective results: compare_encodings
      // (verification) and normalise (key derivation and signing).
      {"encoding",
       "backend/lanes/lane_batches.h",
       Modulus::p,
       projective,
       {
           {"Fe52x8", "z_inverse", "invert_batch(p.Z)"},
           {"bytes", "x_bytes", "to_bytes(mul(p.X, z_inverse))"},
           {"bytes", "y_bytes", "to_bytes(mul(p.Y, z_inverse))"},
       },
       {"x_bytes", "y_bytes"}},
      {"scalar_reduce_x8",
       "backend/ifma/scalar.cc",
       Modulus::l,
       {{"Sc52x8", "low"}, {"Sc52x8 of bits 260..511", "high"}},
       {
           {"__m512i[10]", "z", "zero_columns()"},
           {"__m512i[10]", "z", "add_product_columns(low, splat_limbs(R_MOD_L), z)"},
           {"__m512i[10]", "z", "add_product_columns(high, splat_limbs(RR_MOD_L), z)"},
           {"Sc52x8", "r", "montgomery_reduce(z)"},
           {"32 bytes mod L", "out", "store32(subtract_l_if_above(subtract_l_if_above(r)))"},
       },
       {"out"}},
      {"scalar_mul_add_x8",
       "backend/ifma/scalar.cc",
       Modulus::l,
       {{"Sc52x8 of 32 bytes", "la"}, {"Sc52x8 below 2^255", "lb"}, {"Sc52x8 of 32 bytes", "lc"}},
       {
           {"__m512i[10]", "z", "zero_columns()"},
           {"__m512i[10]", "z", "add_product_columns(la, lb, z)"},
           {"__m512i[10]", "z", "add_limbs(z, lc)"},
           {"Sc52x8", "m", "montgomery_reduce(z)"},
           {"__m512i[10]", "z", "zero_columns()"},
           {"__m512i[10]", "z", "add_product_columns(m, splat_limbs(RR_MOD_L), z)"},
           {"32 bytes mod L", "out", "store32(subtract_l_if_above(montgomery_reduce(z)))"},
       },
       {"out"}},
  };
}

}  // namespace

// Builds all five tables afresh on each call. They refer to one another only by string, so the
// compiler does not notice a bound, type or operation name that is missing from its table.
Backend ifma_backend() {
  return Backend{"avx512_ifma", ifma_bounds(), ifma_types(), ifma_operations(), ifma_constants(), ifma_formulas()};
}

}  // namespace torvel::bounds
