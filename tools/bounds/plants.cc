// Deliberate faults the analysis must report, each a small edit of the
// stated tables of the kind a change to the code could make: a type's bound
// widened, a carry removed from a formula, an operand doubled.
#include <stdexcept>

#include "analysis.h"
#include "stated_bounds.h"

namespace torvel::bounds {

namespace {

// The step of `formula` assigning `target` gets `expression` instead.
void replace_step(Config& config, const std::string& backend, const std::string& formula, const std::string& target,
                  const std::string& expression) {
  // The edit lands in the caller's config. Only the first step assigning the target changes; a
  // later one with the same target keeps its expression.
  for (Step& step : find_formula(find_backend(config, backend), formula).steps) {
    if (step.target == target) {
      step.expression = expression;
      return;
    }
  }
  // Reached only when no step matched, so a plant naming a renamed target throws instead of
  // leaving the tables unedited.
  throw std::invalid_argument(backend + " " + formula + " has no step for \"" + target + "\"");
}

// Returns a reference into config, so the assignments the plants make through it change the tables
// themselves.
Bound& bound_of(Config& config, const std::string& backend, const std::string& key) {
  return find_backend(config, backend).bounds.at(key);
}

}  // namespace

// Each entry couples an edit of the tables with the backend, formula, kind of check and location
// text of the finding it must provoke. The list is built on the first call and lives until the
// program ends.
const std::vector<Plant>& plants() {
  static const std::vector<Plant> all = {
      {"widen-ifma-tight-limb4",
       "Fe52x8's limb 4 allowed up to 2^48 instead of 2^47 + 2^45: the high column of a product then "
       "exceeds what 608 times it can take in a low half",
       "avx512_ifma", "to_projective(Completed)", Kind::multiplier_input, "608 column 9 into column 4",
       [](Config& c) { bound_of(c, "avx512_ifma", "Fe52x8")[4].below = pow2(48); }},
      {"widen-avx2-loose",
       "Fe25x4Loose's limbs allowed up to 3.5 * 2^w instead of 3.25 * 2^w: 19 times a limb leaves 32 bits", "avx2",
       "to_projective(Completed)", Kind::multiplier_input, "19g",
       [](Config& c) {
         for (int i = 0; i < stated::avx2::LIMBS; ++i) {
           // 14 * 2^(w-2) is 3.5 * 2^w in whole numbers. For w = 26 that is 234881024, and 19
           // times it is 4462739456, above 2^32 = 4294967296; with 3.25 the product is 4143972352
           // and still fits.
           bound_of(c, "avx2", "Fe25x4Loose")[i].below = 14 * pow2(stated::avx2::WIDTH[i] - 2);
         }
       }},
      {"widen-portable-loose",
       "LooseFieldElement's limbs allowed up to 2^55 instead of 2^54: a product column's carry leaves 64 bits",
       "portable", "to_projective(CompletedPoint)", Kind::accumulator, "carry out of column",
       [](Config& c) {
         // Column 0 of a product is a0 b0 plus four terms times 19, so up to 77 products of two
         // limbs. At 2^55 that is about 2^116.3, and shifting out 51 bits leaves a 65.3-bit carry;
         // at 2^54 the carry needs about 63.3 bits.
         for (LimbBound& limb : bound_of(c, "portable", "LooseFieldElement")) limb.below = pow2(55);
       }},
      {"drop-carry-ifma-double",
       "IFMA double_point squares X + Y without carrying it: the multiplier's operands exceed 52 bits", "avx512_ifma",
       "double_point", Kind::multiplier_input, "sum_squared",
       [](Config& c) {
         replace_step(c, "avx512_ifma", "double_point", "sum_squared", "square_lazy_biased(add(p.X, p.Y))");
       }},
      {"drop-carry-portable-double",
       "portable double_point keeps Y^2 - X^2 uncarried: 2Z^2 - (Y^2 - X^2) then underflows", "portable",
       "double_point", Kind::underflow, "r.T",
       [](Config& c) { replace_step(c, "portable", "double_point", "yy_minus_xx", "sub(yy, xx)"); }},
      {"drop-carry-avx2-niels",
       "AVX2 mixed addition takes 2Z uncarried: d - c leaves the loose bound the next product needs", "avx2",
       "add(SumForm, Niels)", Kind::stated_bound, "d_minus_c",
       [](Config& c) { replace_step(c, "avx2", "add(SumForm, Niels)", "d", "add(p.Z, p.Z)"); }},
      {"double-operand-ifma-double",
       "IFMA double_point adds Y^2 (biased) twice into Y^2 + X^2: the lane overflows 64 bits", "avx512_ifma",
       "double_point", Kind::accumulator, "r.Y",
       [](Config& c) { replace_step(c, "avx512_ifma", "double_point", "r.Y", "carry(add(add(yy, yy), xx))"); }},
      {"double-operand-avx2-double",
       "AVX2 double_point subtracts from 2 (X + Y)^2: X of the completed point leaves the loose bound", "avx2",
       "double_point", Kind::stated_bound, "r.X",
       [](Config& c) {
         // The fault shows in the edited step itself, unlike the yy_minus_xx plant, whose finding
         // appears later, in r.T.
         replace_step(c, "avx2", "double_point", "r.X", "sub(add(sum_squared, sum_squared), yy_plus_xx)");
       }},
  };
  return all;
}

}  // namespace torvel::bounds
