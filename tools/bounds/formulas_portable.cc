// The portable backend's tables: bounds from backend/arith/field.h and
// common/scalar.cc, its operations over model_portable, and its formulas,
// each step a line of backend/arith/point.cc (or of the scalar code) as
// written there.
#include "analysis.h"
#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "model_portable.h"
#include "stated_bounds.h"

namespace torvel::bounds {

namespace {

namespace m = portable_model;
namespace b51 = ed25519::backend::arith::bounds51;
namespace sc = stated::scalar;

// Holds the limits behind the names in portable_types and portable_operations. The field rows come
// from bounds51, the scalar rows from the stated scalar limits, so a changed constant there
// changes the analysis without an edit here. A result such as "sub result" has its own row beside
// the type rows, because a step's type can be wider than what the operation really yields.
std::map<std::string, Bound> portable_bounds() {
  const u128 limb = sc::LIMB;
  // "bytes" and "encoding" are both four 64-bit words but differ in the last one. A field value
  // fits in 255 bits, so its top word stays below 2^63, while a point encoding also stores the
  // sign of x in bit 255 and needs the full 2^64. The columns are u128 sums whose natural limit,
  // 2^128, does not itself fit in a u128, hence the saturated constant.
  return {
      {"FieldElement", bound_from(b51::TIGHT)},
      {"LooseFieldElement", bound_from(b51::LOOSE)},
      {"add result", bound_from(b51::SUM)},
      {"sub result", bound_from(b51::DIFFERENCE)},
      {"neg result", bound_from(b51::NEGATION)},
      {"carry operand", bound_from(b51::CARRY_INPUT)},
      {"carried", bound_from(b51::CARRIED)},
      {"product", bound_from(b51::PRODUCT)},
      {"from_bytes result", bound_from(b51::DECODED)},
      {"bytes", {{pow2(64)}, {pow2(64)}, {pow2(64)}, {pow2(63)}}},
      {"encoding", every_limb_below(4, pow2(64))},
      // scalar.cc
      {"Limbs", every_limb_below(5, limb)},
      {"Limbs of 32 bytes", {{limb}, {limb}, {limb}, {limb}, {sc::LIMB4_OF_32_BYTES}}},
      {"Limbs below 2^255", {{limb}, {limb}, {limb}, {limb}, {sc::LIMB4_BELOW_2_255}}},
      {"Limbs of bits 260..511", {{limb}, {limb}, {limb}, {limb}, {sc::HIGH_LIMB4}}},
      {"columns", every_limb_below(9, U128_SATURATED)},
      {"montgomery_reduce operand", every_limb_below(9, pow2(sc::PORTABLE_COLUMN_BITS))},
  };
}

// Gives the layout and bound behind each type name in the steps. Field elements use five limbs of
// 51 bits, 255 in all, and scalars five of 52 bits, 260 in all, so the two kinds never share
// positions even though both have five limbs.
std::map<std::string, Type> portable_types() {
  const std::vector<int> radix51 = positions_every(5, 51), radix52 = positions_every(5, 52);
  // Nine columns cover the sums i + j of two five-limb factors, 0 to 8, at bits 0 to 416; the u128
  // columns hold whole products, so no tenth one is needed for high halves. "32 bytes mod L" has
  // the limb positions of a scalar and not of four words, because pack is modelled as passing its
  // operand through unchanged.
  return {
      {"FieldElement", {radix51, "FieldElement"}},
      {"LooseFieldElement", {radix51, "LooseFieldElement"}},
      // AffinePoint from to_affine: "fully reduced (limbs < 2^51, value < p)".
      {"FieldElement (reduced)", {radix51, "from_bytes result", true}},
      {"bytes", {positions_every(4, 64), "bytes", true}},
      {"encoding", {positions_every(4, 64), "encoding", true}},
      {"Limbs", {radix52, "Limbs"}},
      {"Limbs of 32 bytes", {radix52, "Limbs of 32 bytes"}},
      {"Limbs below 2^255", {radix52, "Limbs below 2^255"}},
      {"Limbs of bits 260..511", {radix52, "Limbs of bits 260..511"}},
      {"u128[9]", {positions_every(9, 52), "columns"}},
      {"32 bytes mod L", {radix52, "Limbs of 32 bytes", true}},
  };
}

// Operand names, result name, meaning and model, in that order. Where M::same stands, the residue
// has to survive: carry and reduce only rewrite the same value mod p, and subtract_l_if_above may
// take away L, which is zero mod L.
std::map<std::string, Operation> portable_operations() {
  using M = Meaning;
  // mul and square accept loose limbs, whereas add, sub, neg and square_times_two want tight ones.
  // So a single sum or difference can go straight into a product, as in mul(add(p.Y, p.X),
  // q.y_plus_x), but a sum that is to be added or subtracted again has to pass through carry
  // first.
  return {
      {"add", {{"FieldElement", "FieldElement"}, "add result", M::add, model_of(m::add)}},
      {"sub", {{"FieldElement", "FieldElement"}, "sub result", M::sub, model_of(m::sub)}},
      {"neg", {{"FieldElement"}, "neg result", M::neg, model_of(m::neg)}},
      {"carry", {{"carry operand"}, "carried", M::same, model_of(m::carry)}},
      {"mul", {{"LooseFieldElement", "LooseFieldElement"}, "product", M::mul, model_of(m::mul)}},
      {"square", {{"LooseFieldElement"}, "product", M::square, model_of(m::square)}},
      {"square_times_two", {{"FieldElement"}, "product", M::twice_square, model_of(m::square_times_two)}},
      {"invert", {{"LooseFieldElement"}, "FieldElement", M::invert, model_of(m::invert)}},
      {"to_bytes", {{"FieldElement"}, "bytes", M::same, model_of(m::to_bytes)}},
      // point.cc's reduce: "Fully reduced copy of a: limbs < 2^51 and value <
      // p", as from_bytes(to_bytes(a)).
      {"reduce",
       {{"FieldElement"},
        "from_bytes result",
        M::same,
        [](Recorder& r, const Backend&, const Args& a) { return m::from_bytes(m::to_bytes(r, a[0])); }}},
      // encode(AffinePoint): "In: tight" for both to_bytes.
      {"encode", {{"FieldElement", "FieldElement"}, "encoding", M::encode, model_of(m::encode)}},
      // scalar.cc
      {"mul_wide", {{"Limbs", "Limbs"}, "", M::mul, model_of(m::mul_wide)}},
      // The loop "t[i] += lc.v[i]" over the five limbs.
      {"add_limbs", {{"columns", "Limbs"}, "", M::add, model_of(m::add_limbs)}},
      // "t / R mod L for t < R * L (nine columns, each < 2^110), result < L".
      {"montgomery_reduce",
       {{"montgomery_reduce operand"}, "Limbs", M::montgomery_reduce, model_of(m::montgomery_reduce)}},
      {"montgomery_mul",
       {{"Limbs", "Limbs"},
        "Limbs",
        M::montgomery_mul,
        [](Recorder& r, const Backend&, const Args& a) {
          // Chains the two models on one Recorder, just as the separate steps of scalar_mul_add
          // do. With limbs below 2^52 a column gathers at most five products, 5 * 2^104 < 2^107,
          // well under the 2^110 that the reduction allows. The value must also stay below R * L,
          // which holds when one factor is below R = 2^260 and the other below L.
          return m::montgomery_reduce(r, m::mul_wide(r, a[0], a[1]));
        }}},
      // scalar_reduce's loop "t = lo_r.v[i] + hi_r.v[i] + c" with the last
      // carry put back into limb 4.
      {"add_carried", {{"Limbs", "Limbs"}, "", M::add, model_of(m::add_carried)}},
      // "In: a < 2L, limbs < 2^52."
      {"subtract_l_if_above", {{"Limbs"}, "Limbs", M::same, model_of(m::subtract_l_if_above)}},
      // "Writes limbs (each < 2^52, value < 2^256)".
      {"pack", {{"Limbs of 32 bytes"}, "", M::same, unchanged()}},
  };
}

// Constants can stand in an expression like any other operand, with the type given here. Unlike
// the vector backend, this one uses D2 directly in mul, as its limbs already have the layout that
// mul works on.
std::map<std::string, Constant> portable_constants() {
  using namespace ed25519::backend;
  const auto element = [](const arith::FieldElement& c) {
    return Constant{"FieldElement", {c.v[0], c.v[1], c.v[2], c.v[3], c.v[4]}};
  };
  // The reference parameter accepts only arrays of exactly five limbs, so a constant of another
  // length is a compile error.
  const auto limbs = [](const std::uint64_t(&c)[5]) { return Constant{"Limbs", {c[0], c[1], c[2], c[3], c[4]}}; };
  // ONE serves to_extended(AffinePoint), where Z is 1 and T is therefore simply x * y.
  return {
      {"ONE", element(arith::field_constants::ONE)},
      {"D2", element(arith::field_constants::D2)},
      {"R_MOD_L", limbs(scalar_constants::R_MOD_L)},
      {"RR_MOD_L", limbs(scalar_constants::RR_MOD_L)},
  };
}

// point.cc's finish_add(a, b, c, d2).
std::vector<Step> finish_add() {
  // Expects a, b, c and d2 from the steps before it. The results are left uncarried and typed
  // LooseFieldElement, which works because to_projective and to_extended only multiply them. The
  // operands themselves must be tight, so the Niels formulas carry p.Z + p.Z before using it as
  // d2.
  return {
      {"LooseFieldElement", "r.X", "sub(a, b)"},
      {"LooseFieldElement", "r.Y", "add(a, b)"},
      {"LooseFieldElement", "r.Z", "add(d2, c)"},
      {"LooseFieldElement", "r.T", "sub(d2, c)"},
  };
}

// The tail of sub(ExtendedPoint, CachedPoint / NielsPoint): Z and T
// exchanged.
std::vector<Step> finish_sub() {
  // Subtracting q is adding -q, whose product c has the opposite sign, so d2 + c and d2 - c trade
  // places: for d2 = 10 and c = 3, Z is 7 and T is 13, where finish_add gives 13 and 7. The
  // callers must also swap q.y_plus_x and q.y_minus_x in the products a and b; one change without
  // the other would describe neither a sum nor a difference.
  return {
      {"LooseFieldElement", "r.X", "sub(a, b)"},
      {"LooseFieldElement", "r.Y", "add(a, b)"},
      {"LooseFieldElement", "r.Z", "sub(d2, c)"},
      {"LooseFieldElement", "r.T", "add(d2, c)"},
  };
}

// Lists the point formulas mod p and the two scalar formulas mod L. Steps are written in the order
// they depend on each other, and the output names at the end must be among the names the steps
// set. A step that is a bare name, such as p.y, is a copy.
std::vector<Formula> portable_formulas() {
  const std::string point_cc = "backend/arith/point.cc", scalar_cc = "backend/common/scalar.cc";
  const std::vector<Input> extended = {
      {"FieldElement", "p.X"}, {"FieldElement", "p.Y"}, {"FieldElement", "p.Z"}, {"FieldElement", "p.T"}};
  // The coordinates of a completed point are loose here, since finish_add, finish_sub and
  // double_point leave sums and differences uncarried. Their products come back as FieldElement,
  // which is what the formulas taking an extended or projective point expect.
  const std::vector<Input> completed = {{"LooseFieldElement", "p.X"},
                                        {"LooseFieldElement", "p.Y"},
                                        {"LooseFieldElement", "p.Z"},
                                        {"LooseFieldElement", "p.T"}};
  // Without T this form is enough for doubling and for encoding, and to_projective saves the
  // multiplication X * Y that to_extended spends on it.
  const std::vector<Input> projective = {{"FieldElement", "p.X"}, {"FieldElement", "p.Y"}, {"FieldElement", "p.Z"}};
  // to_affine delivers these two coordinates fully reduced, but the formulas that start from an
  // affine point ask only for tight limbs, so they do not depend on that reduction.
  const std::vector<Input> affine = {{"FieldElement", "p.x"}, {"FieldElement", "p.y"}};
  // For q this holds Y + X, Y - X, 2Z and T times D2, all tight because to_cached carries the
  // sums. Adding it then takes four multiplications before finish_add.
  const std::vector<Input> cached = {{"FieldElement", "q.y_plus_x"},
                                     {"FieldElement", "q.y_minus_x"},
                                     {"FieldElement", "q.z2"},
                                     {"FieldElement", "q.t2d"}};
  // The same idea for a point with Z = 1: no z2 is kept, and d2 in the additions is p.Z + p.Z
  // instead of a product, which saves one multiplication. negate(NielsPoint) swaps the first two
  // fields, because negating x turns y + x into y - x, and flips the sign of xy2d.
  const std::vector<Input> niels = {
      {"FieldElement", "q.y_plus_x"}, {"FieldElement", "q.y_minus_x"}, {"FieldElement", "q.xy2d"}};
  // Shared by the formulas whose result has four coordinates; the names must match the r. names in
  // their steps, including those from finish_add and finish_sub.
  const std::vector<std::string> xyzt = {"r.X", "r.Y", "r.Z", "r.T"};
  // In double_point the sum and difference of squares are carried because sub needs tight
  // operands, while X and T stay loose. In scalar_reduce each montgomery_mul divides by R = 2^260,
  // giving lo and hi * R mod L; both are below L, so their sum is below 2L and one subtraction is
  // enough. In scalar_mul_add, la * lb < 2^511 stays under R * L > 2^512, and the final
  // montgomery_mul by RR_MOD_L undoes both divisions and already ends below L, so pack follows
  // directly.
  return {
      {"to_projective(CompletedPoint)",
       point_cc,
       Modulus::p,
       completed,
       {
           {"FieldElement", "r.X", "mul(p.X, p.T)"},
           {"FieldElement", "r.Y", "mul(p.Y, p.Z)"},
           {"FieldElement", "r.Z", "mul(p.Z, p.T)"},
       },
       {"r.X", "r.Y", "r.Z"}},
      {"to_extended(CompletedPoint)",
       point_cc,
       Modulus::p,
       completed,
       {
           {"FieldElement", "r.X", "mul(p.X, p.T)"},
           {"FieldElement", "r.Y", "mul(p.Y, p.Z)"},
           {"FieldElement", "r.Z", "mul(p.Z, p.T)"},
           {"FieldElement", "r.T", "mul(p.X, p.Y)"},
       },
       xyzt},
      {"to_extended(AffinePoint)",
       point_cc,
       Modulus::p,
       affine,
       {
           {"FieldElement", "r.X", "p.x"},
           {"FieldElement", "r.Y", "p.y"},
           {"FieldElement", "r.Z", "ONE"},
           {"FieldElement", "r.T", "mul(p.x, p.y)"},
       },
       xyzt},
      {"to_cached",
       point_cc,
       Modulus::p,
       extended,
       {
           {"FieldElement", "r.y_plus_x", "carry(add(p.Y, p.X))"},
           {"FieldElement", "r.y_minus_x", "carry(sub(p.Y, p.X))"},
           {"FieldElement", "r.z2", "carry(add(p.Z, p.Z))"},
           {"FieldElement", "r.t2d", "mul(p.T, D2)"},
       },
       {"r.y_plus_x", "r.y_minus_x", "r.z2", "r.t2d"}},
      {"to_niels",
       point_cc,
       Modulus::p,
       affine,
       {
           {"FieldElement", "r.y_plus_x", "carry(add(p.y, p.x))"},
           {"FieldElement", "r.y_minus_x", "carry(sub(p.y, p.x))"},
           {"FieldElement", "r.xy2d", "mul(mul(p.x, p.y), D2)"},
       },
       {"r.y_plus_x", "r.y_minus_x", "r.xy2d"}},
      {"to_affine",
       point_cc,
       Modulus::p,
       extended,
       {
           {"FieldElement", "z_inv", "invert(p.Z)"},
           {"FieldElement (reduced)", "r.x", "reduce(mul(p.X, z_inv))"},
           {"FieldElement (reduced)", "r.y", "reduce(mul(p.Y, z_inv))"},
       },
       {"r.x", "r.y"}},
      {"double_point",
       point_cc,
       Modulus::p,
       projective,
       {
           {"FieldElement", "xx", "square(p.X)"},
           {"FieldElement", "yy", "square(p.Y)"},
           {"FieldElement", "zz2", "square_times_two(p.Z)"},
           {"FieldElement", "sum_sq", "square(add(p.X, p.Y))"},
           {"FieldElement", "yy_plus_xx", "carry(add(yy, xx))"},
           {"FieldElement", "yy_minus_xx", "carry(sub(yy, xx))"},
           {"LooseFieldElement", "r.X", "sub(sum_sq, yy_plus_xx)"},
           {"LooseFieldElement", "r.Y", "yy_plus_xx"},
           {"LooseFieldElement", "r.Z", "yy_minus_xx"},
           {"LooseFieldElement", "r.T", "sub(zz2, yy_minus_xx)"},
       },
       xyzt},
      {"add(ExtendedPoint, CachedPoint)", point_cc, Modulus::p, then(extended, cached),
       then(
           {
               {"FieldElement", "a", "mul(add(p.Y, p.X), q.y_plus_x)"},
               {"FieldElement", "b", "mul(sub(p.Y, p.X), q.y_minus_x)"},
               {"FieldElement", "c", "mul(p.T, q.t2d)"},
               {"FieldElement", "d2", "mul(p.Z, q.z2)"},
           },
           finish_add()),
       xyzt},
      {"sub(ExtendedPoint, CachedPoint)", point_cc, Modulus::p, then(extended, cached),
       then(
           {
               {"FieldElement", "a", "mul(add(p.Y, p.X), q.y_minus_x)"},
               {"FieldElement", "b", "mul(sub(p.Y, p.X), q.y_plus_x)"},
               {"FieldElement", "c", "mul(p.T, q.t2d)"},
               {"FieldElement", "d2", "mul(p.Z, q.z2)"},
           },
           finish_sub()),
       xyzt},
      {"add(ExtendedPoint, NielsPoint)", point_cc, Modulus::p, then(extended, niels),
       then(
           {
               {"FieldElement", "a", "mul(add(p.Y, p.X), q.y_plus_x)"},
               {"FieldElement", "b", "mul(sub(p.Y, p.X), q.y_minus_x)"},
               {"FieldElement", "c", "mul(p.T, q.xy2d)"},
               {"FieldElement", "d2", "carry(add(p.Z, p.Z))"},
           },
           finish_add()),
       xyzt},
      {"sub(ExtendedPoint, NielsPoint)", point_cc, Modulus::p, then(extended, niels),
       then(
           {
               {"FieldElement", "a", "mul(add(p.Y, p.X), q.y_minus_x)"},
               {"FieldElement", "b", "mul(sub(p.Y, p.X), q.y_plus_x)"},
               {"FieldElement", "c", "mul(p.T, q.xy2d)"},
               {"FieldElement", "d2", "carry(add(p.Z, p.Z))"},
           },
           finish_sub()),
       xyzt},
      {"negate(AffinePoint)",
       point_cc,
       Modulus::p,
       affine,
       {
           {"FieldElement", "r.x", "carry(neg(p.x))"},
           {"FieldElement", "r.y", "p.y"},
       },
       {"r.x", "r.y"}},
      {"negate(NielsPoint)",
       point_cc,
       Modulus::p,
       niels,
       {
           {"FieldElement", "r.y_plus_x", "q.y_minus_x"},
           {"FieldElement", "r.y_minus_x", "q.y_plus_x"},
           {"FieldElement", "r.xy2d", "carry(neg(q.xy2d))"},
       },
       {"r.y_plus_x", "r.y_minus_x", "r.xy2d"}},
      {"encode(ProjectivePoint)",
       point_cc,
       Modulus::p,
       projective,
       {
           {"FieldElement", "z_inv", "invert(p.Z)"},
           {"encoding", "out", "encode(mul(p.X, z_inv), mul(p.Y, z_inv))"},
       },
       {"out"}},
      {"scalar_reduce",
       scalar_cc,
       Modulus::l,
       {{"Limbs", "lo"}, {"Limbs of bits 260..511", "hi"}},
       {
           {"Limbs", "lo_r", "montgomery_mul(lo, R_MOD_L)"},
           {"Limbs", "hi_r", "montgomery_mul(hi, RR_MOD_L)"},
           {"Limbs", "sum", "add_carried(lo_r, hi_r)"},
           {"32 bytes mod L", "out", "pack(subtract_l_if_above(sum))"},
       },
       {"out"}},
      {"scalar_mul_add",
       scalar_cc,
       Modulus::l,
       {{"Limbs of 32 bytes", "la"}, {"Limbs below 2^255", "lb"}, {"Limbs of 32 bytes", "lc"}},
       {
           {"u128[9]", "t", "mul_wide(la, lb)"},
           {"u128[9]", "t", "add_limbs(t, lc)"},
           {"Limbs", "m", "montgomery_reduce(t)"},
           {"32 bytes mod L", "out", "pack(montgomery_mul(m, RR_MOD_L))"},
       },
       {"out"}},
  };
}

}  // namespace

// Returns the same five kinds of table as ifma_backend, so one analysis can take either. Helpers
// such as finish_add may have the same name in both files because each sits in its own unnamed
// namespace.
Backend portable_backend() {
  return Backend{"portable",           portable_bounds(),  portable_types(), portable_operations(),
                 portable_constants(), portable_formulas()};
}

}  // namespace torvel::bounds
