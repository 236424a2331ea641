// The AVX2 backend's tables: bounds from backend/avx2/field.h, its
// operations over model_avx2, and its formulas, each step a line of
// backend/avx2/point.h (or of the encodings) as written there.
#include "analysis.h"
#include "crypto/ed25519/backend/arith/field.h"
#include "model_avx2.h"
#include "stated_bounds.h"

namespace torvel::bounds {

namespace {

namespace m = avx2_model;
namespace s = stated::avx2;

// Types and operations refer to these bounds by key, and several keys equal a type's name. A
// misspelt key is noticed only when a formula uses it, as an exception. The limbs of "bytes" are
// full 64-bit words except the last, which stays below 2^63, so bit 255 is clear.
std::map<std::string, Bound> avx2_bounds() {
  return {
      {"Fe25x4", bound_from(s::TIGHT)},
      {"Fe25x4Loose", bound_from(s::LOOSE)},
      {"add result", bound_from(s::SUM)},
      {"sub result", bound_from(s::DIFFERENCE)},
      {"neg result", bound_from(s::NEGATION)},
      {"carried", bound_from(s::CARRIED)},
      {"converted", bound_from(s::REPACKED)},
      {"to_bytes operand", bound_from(s::TO_BYTES_INPUT)},
      {"bytes", {{pow2(64)}, {pow2(64)}, {pow2(64)}, {pow2(63)}}},
      {"FieldElement", bound_from(ed25519::backend::arith::bounds51::TIGHT)},
  };
}

// Fe25x4 and Fe25x4Loose place their limbs alike and differ only in how large those may grow. The
// mask type has neither limbs nor a bound, so its worst case is empty and assigning it checks
// nothing.
std::map<std::string, Type> avx2_types() {
  std::vector<int> radix25;
  // Both divisions round down, so the two terms count the 26-bit and the 25-bit limbs below limb
  // i. Limbs 0 to 5 start at 0, 26, 51, 77, 102 and 128. Even limbs are therefore 26 bits wide and
  // odd ones 25.
  for (int i = 0; i < s::LIMBS; ++i) radix25.push_back(26 * ((i + 1) / 2) + 25 * (i / 2));  // ceil(25.5 i)
  return {
      {"Fe25x4", {radix25, "Fe25x4"}},
      {"Fe25x4Loose", {radix25, "Fe25x4Loose"}},
      {"FieldElement", {positions_every(5, 51), "FieldElement"}},
      {"__m256i", {{}, ""}},
      {"bytes", {positions_every(4, 64), "bytes", true}},
  };
}

// An entry gives the operand bounds, the result bound, the meaning and the model. An empty key
// still counts as an operand: carry takes exactly one, with no bound checked on entry. Models
// taking the recorder and limbs go through model_of; lambdas adapt the others. For select, the
// model ignores the mask and joins both choices, since the lanes may choose either.
std::map<std::string, Operation> avx2_operations() {
  using M = Meaning;
  return {
      {"add", {{"Fe25x4", "Fe25x4"}, "add result", M::add, model_of(m::add)}},
      {"sub", {{"Fe25x4", "Fe25x4"}, "sub result", M::sub, model_of(m::sub)}},
      {"neg", {{"Fe25x4"}, "neg result", M::neg, model_of(m::neg)}},
      // "In: within CARRY_INPUT": checked where carry_limbs starts.
      {"carry", {{""}, "carried", M::same, model_of(m::carry)}},
      {"mul", {{"Fe25x4Loose", "Fe25x4Loose"}, "carried", M::mul, model_of(m::mul)}},
      {"square", {{"Fe25x4Loose"}, "carried", M::square, model_of(m::square)}},
      {"square_times_two", {{"Fe25x4Loose"}, "carried", M::twice_square, model_of(m::square_times_two)}},
      {"select",
       {{"", "", ""}, "", M::select, [](Recorder&, const Backend&, const Args& a) { return either(a[1], a[2]); }}},
      {"from_field_elements",
       {{"FieldElement"},
        "converted",
        M::same,
        [](Recorder&, const Backend&, const Args& a) { return m::from_field_elements(a[0]); }}},
      {"splat",
       {{"FieldElement"},
        "converted",
        M::same,
        [](Recorder&, const Backend&, const Args& a) { return m::from_field_elements(a[0]); }}},
      {"to_bytes", {{"to_bytes operand"}, "bytes", M::same, model_of(m::to_bytes)}},
      // "In: tight ... Out: tight."
      {"invert_batch",
       {{"Fe25x4"},
        "Fe25x4",
        M::invert,
        [](Recorder& r, const Backend& b, const Args& a) {
          // The two worst cases are read from the backend under analysis, not from the headers. A
          // config whose bounds were altered therefore changes what the model starts from too.
          return m::invert_batch(r, a[0], worst_case(b, "Fe25x4"), worst_case(b, "FieldElement"));
        }}},
  };
}

std::map<std::string, Constant> avx2_constants() {
  const auto portable = [](const ed25519::backend::arith::FieldElement& c) {
    // The constant keeps its five portable limbs. Formulas reach it through splat, which converts
    // it to this backend's limbs.
    return Constant{"FieldElement", {c.v[0], c.v[1], c.v[2], c.v[3], c.v[4]}};
  };
  return {{"D2", portable(ed25519::backend::arith::field_constants::D2)}};
}

// point25_detail::finish_add(a, b, c, d, negate).
std::vector<Step> finish_add() {
  // The caller's steps must already have set a, b, c, d and negate. All four operands must fit
  // Fe25x4, because add and sub state that bound. Select gives its last operand where the mask is
  // set, so negate swaps d + c and d - c between r.Z and r.T: negating a point flips the sign of
  // c. As intervals, both results are the same hull of the two.
  return {
      {"Fe25x4Loose", "d_plus_c", "add(d, c)"},
      {"Fe25x4Loose", "d_minus_c", "sub(d, c)"},
      {"Fe25x4Loose", "r.X", "sub(a, b)"},
      {"Fe25x4Loose", "r.Y", "add(a, b)"},
      {"Fe25x4Loose", "r.Z", "select(negate, d_plus_c, d_minus_c)"},
      {"Fe25x4Loose", "r.T", "select(negate, d_minus_c, d_plus_c)"},
  };
}

// Each formula is analysed alone, from the worst case of its input types. Formulas can be chained
// because one's declared result types are the next one's input types: double_point leaves four
// Fe25x4Loose values, just what the Completed conversions start from. Changing a type in one place
// means changing it on both sides.
std::vector<Formula> avx2_formulas() {
  const std::string point_h = "backend/avx2/point.h";
  const std::vector<Input> extended = {{"Fe25x4", "p.X"}, {"Fe25x4", "p.Y"}, {"Fe25x4", "p.Z"}, {"Fe25x4", "p.T"}};
  // All four are loose because they come from add and sub without a carry. The conversions only
  // multiply them, and mul accepts loose operands.
  const std::vector<Input> completed = {
      {"Fe25x4Loose", "p.X"}, {"Fe25x4Loose", "p.Y"}, {"Fe25x4Loose", "p.Z"}, {"Fe25x4Loose", "p.T"}};
  // T is left out because neither doubling nor the encoding reads it.
  const std::vector<Input> projective = {{"Fe25x4", "p.X"}, {"Fe25x4", "p.Y"}, {"Fe25x4", "p.Z"}};
  // The two sums are uncarried and so loose, while Z and T are used as tight values, for instance
  // in add(p.Z, p.Z).
  const std::vector<Input> sum_form = {
      {"Fe25x4Loose", "p.y_plus_x"}, {"Fe25x4Loose", "p.y_minus_x"}, {"Fe25x4", "p.Z"}, {"Fe25x4", "p.T"}};
  const std::vector<std::string> xyzt = {"r.X", "r.Y", "r.Z", "r.T"};
  // Carries appear where a later operand or the declared type must be tight. In double_point, yy +
  // xx and yy - xx are carried because sub takes them next; r.X is then (x + y)^2 - (y^2 + x^2) =
  // 2xy. The Niels addition carries 2Z since finish_add adds and subtracts it, whereas to_cached
  // leaves z2 uncarried because it only enters a mul. There d2 has a constant expression, so it
  // starts from exact limbs, not the worst case. The identity test passes an uncarried difference
  // to to_bytes, whose operand bound must therefore admit it.
  return {
      {"negate",
       point_h,
       Modulus::p,
       extended,
       {
           {"Fe25x4", "r.X", "carry(neg(p.X))"},
           {"Fe25x4", "r.Y", "p.Y"},
           {"Fe25x4", "r.Z", "p.Z"},
           {"Fe25x4", "r.T", "carry(neg(p.T))"},
       },
       xyzt},
      {"to_projective(Completed)",
       point_h,
       Modulus::p,
       completed,
       {
           {"Fe25x4", "r.X", "mul(p.X, p.T)"},
           {"Fe25x4", "r.Y", "mul(p.Y, p.Z)"},
           {"Fe25x4", "r.Z", "mul(p.Z, p.T)"},
       },
       {"r.X", "r.Y", "r.Z"}},
      {"to_extended(Completed)",
       point_h,
       Modulus::p,
       completed,
       {
           {"Fe25x4", "r.X", "mul(p.X, p.T)"},
           {"Fe25x4", "r.Y", "mul(p.Y, p.Z)"},
           {"Fe25x4", "r.Z", "mul(p.Z, p.T)"},
           {"Fe25x4", "r.T", "mul(p.X, p.Y)"},
       },
       xyzt},
      {"to_sum_form(Completed)",
       point_h,
       Modulus::p,
       completed,
       {
           {"Fe25x4", "x", "mul(p.X, p.T)"},
           {"Fe25x4", "y", "mul(p.Y, p.Z)"},
           {"Fe25x4Loose", "r.y_plus_x", "add(y, x)"},
           {"Fe25x4Loose", "r.y_minus_x", "sub(y, x)"},
           {"Fe25x4", "r.Z", "mul(p.Z, p.T)"},
           {"Fe25x4", "r.T", "mul(p.X, p.Y)"},
       },
       {"r.y_plus_x", "r.y_minus_x", "r.Z", "r.T"}},
      {"to_sum_form(Extended)",
       point_h,
       Modulus::p,
       extended,
       {
           {"Fe25x4Loose", "r.y_plus_x", "add(p.Y, p.X)"},
           {"Fe25x4Loose", "r.y_minus_x", "sub(p.Y, p.X)"},
           {"Fe25x4", "r.Z", "p.Z"},
           {"Fe25x4", "r.T", "p.T"},
       },
       {"r.y_plus_x", "r.y_minus_x", "r.Z", "r.T"}},
      {"to_cached",
       point_h,
       Modulus::p,
       then(sum_form, {{"Fe25x4", "d2", "splat(D2)"}}),
       {
           {"Fe25x4Loose", "r.y_plus_x", "p.y_plus_x"},
           {"Fe25x4Loose", "r.y_minus_x", "p.y_minus_x"},
           {"Fe25x4Loose", "r.z2", "add(p.Z, p.Z)"},
           {"Fe25x4Loose", "r.t2d", "mul(p.T, d2)"},
       },
       {"r.y_plus_x", "r.y_minus_x", "r.z2", "r.t2d"}},
      {"double_point",
       point_h,
       Modulus::p,
       projective,
       {
           {"Fe25x4", "xx", "square(p.X)"},
           {"Fe25x4", "yy", "square(p.Y)"},
           {"Fe25x4", "zz2", "square_times_two(p.Z)"},
           {"Fe25x4", "sum_squared", "square(add(p.X, p.Y))"},
           {"Fe25x4", "yy_plus_xx", "carry(add(yy, xx))"},
           {"Fe25x4", "yy_minus_xx", "carry(sub(yy, xx))"},
           {"Fe25x4Loose", "r.X", "sub(sum_squared, yy_plus_xx)"},
           {"Fe25x4Loose", "r.Y", "yy_plus_xx"},
           {"Fe25x4Loose", "r.Z", "yy_minus_xx"},
           {"Fe25x4Loose", "r.T", "sub(zz2, yy_minus_xx)"},
       },
       xyzt},
      {"add(SumForm, Cached)", point_h, Modulus::p,
       then(sum_form, {{"Fe25x4Loose", "q.y_plus_x"},
                       {"Fe25x4Loose", "q.y_minus_x"},
                       {"Fe25x4Loose", "q.z2"},
                       {"Fe25x4Loose", "q.t2d"},
                       {"__m256i", "negate"}}),
       then(
           {
               {"Fe25x4Loose", "ypx", "select(negate, q.y_plus_x, q.y_minus_x)"},
               {"Fe25x4Loose", "ymx", "select(negate, q.y_minus_x, q.y_plus_x)"},
               {"Fe25x4", "a", "mul(p.y_plus_x, ypx)"},
               {"Fe25x4", "b", "mul(p.y_minus_x, ymx)"},
               {"Fe25x4", "c", "mul(p.T, q.t2d)"},
               {"Fe25x4", "d", "mul(p.Z, q.z2)"},
           },
           finish_add()),
       xyzt},
      {"add(SumForm, Niels)", point_h, Modulus::p,
       then(sum_form, {{"Fe25x4Loose", "q.y_plus_x"},
                       {"Fe25x4Loose", "q.y_minus_x"},
                       {"Fe25x4Loose", "q.xy2d"},
                       {"__m256i", "negate"}}),
       then(
           {
               {"Fe25x4Loose", "ypx", "select(negate, q.y_plus_x, q.y_minus_x)"},
               {"Fe25x4Loose", "ymx", "select(negate, q.y_minus_x, q.y_plus_x)"},
               {"Fe25x4", "a", "mul(p.y_plus_x, ypx)"},
               {"Fe25x4", "b", "mul(p.y_minus_x, ymx)"},
               {"Fe25x4", "c", "mul(p.T, q.xy2d)"},
               {"Fe25x4", "d", "carry(add(p.Z, p.Z))"},
           },
           finish_add()),
       xyzt},
      {"from_field_elements",
       "backend/avx2/field.h",
       Modulus::p,
       {{"FieldElement", "lanes"}},
       {
           {"Fe25x4", "r", "from_field_elements(lanes)"},
       },
       {"r"}},
      // The verification kernel's end: the result is the identity exactly
      // when X = 0 and Y = Z.
      {"check_group identity test",
       "backend/avx2/scalar_mult.cc",
       Modulus::p,
       {{"Fe25x4", "result.X"}, {"Fe25x4", "result.Y"}, {"Fe25x4", "result.Z"}},
       {
           {"bytes", "x_bytes", "to_bytes(result.X)"},
           {"bytes", "y_minus_z", "to_bytes(sub(result.Y, result.Z))"},
       },
       {"x_bytes", "y_minus_z"}},
      // The affine encoding of projective results in key derivation and
      // signing (normalise).
      {"encoding",
       "backend/lanes/lane_signing.h",
       Modulus::p,
       projective,
       {
           {"Fe25x4", "z_inverse", "invert_batch(p.Z)"},
           {"bytes", "x_bytes", "to_bytes(mul(p.X, z_inverse))"},
           {"bytes", "y_bytes", "to_bytes(mul(p.Y, z_inverse))"},
       },
       {"x_bytes", "y_bytes"}},
  };
}

}  // namespace

// Each call builds fresh tables, so altering one config leaves others untouched. The fields are
// given by position and must follow the order of Backend's members. The name is the one
// find_backend() matches and error messages quote.
Backend avx2_backend() {
  return Backend{"avx2", avx2_bounds(), avx2_types(), avx2_operations(), avx2_constants(), avx2_formulas()};
}

}  // namespace torvel::bounds
