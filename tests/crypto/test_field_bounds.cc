// The bounds analysis of tools/bounds against the engine it describes:
//  - the stated tables pass every check, and each planted fault (a bound
//    widened, a carry removed, an operand doubled) is reported where it
//    was planted;
//  - the constants the analysis models are what they must be (the biases of
//    the subtractions are the stated multiples of p: the portable field's
//    own, and stated_bounds.h's copies of the vector backends', which the
//    adapters hold to the code's own at compile time, as they hold every
//    copied limb bound), and the generated base-point tables lie within the
//    types the addition formulas take them as;
//  - every formula of the analysis runs as the real function of its backend
//    (field_bounds_runners.h) on worst-case inputs (every limb at its type's
//    maximum, at zero, and mixes of the two), and each limb it returns lies
//    within the interval the analysis computed for it, and its value is the
//    value of the formula's steps evaluated in OpenSSL BIGNUM (mod p, or mod
//    L for the scalar functions): a step the table and the code disagree on
//    shows as a wrong value, a bound the analysis misses as a limb outside
//    its interval. Each backend's cases skip on a CPU without it.
//
// Built without vector flags: the vector code is behind the runners, in
// their flagged adapters, and no case calls a table the CPU cannot run.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis.h"
#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/engine.h"
#include "field_bounds_runners.h"
#include "reference/bignum.h"
#include "stated_bounds.h"

namespace torvel::bounds {
namespace {

// The generated tables, in namespaces of their own.
namespace portable_tables {
using ed25519::backend::arith::NielsPoint;
#include "crypto/ed25519/backend/portable/base_tables.inc"
}  // namespace portable_tables
#if defined(__x86_64__)
namespace ifma_tables {
#include "crypto/ed25519/backend/ifma/base_comb52.inc"
#include "crypto/ed25519/backend/ifma/base_table52.inc"
}  // namespace ifma_tables
namespace avx2_tables {
#include "crypto/ed25519/backend/avx2/base_comb25.inc"
#include "crypto/ed25519/backend/avx2/base_table25.inc"
}  // namespace avx2_tables
#endif

using reference::Bn;
namespace runners = ed25519::backend::bounds_runners;

std::string hex(u128 v) {
  std::string s;
  do {
    s.insert(s.begin(), "0123456789abcdef"[static_cast<int>(v & 15)]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

// ---------------------------------------------------------------------------
// The analysis on its own tables.

TEST(FieldBoundsAnalysis, StatedTablesHoldEveryCheck) {
  for (const FormulaResult& r : analyse(stated_config())) {
    EXPECT_TRUE(r.ok()) << r.backend << " " << r.formula << ": " << r.failures.size() << " failures, the first "
                        << r.failures.front().where;
  }
}

TEST(FieldBoundsAnalysis, PlantedFaultsAreReportedWhereTheyWerePlanted) {
  ASSERT_FALSE(plants().empty());
  for (const Plant& plant : plants()) {
    SCOPED_TRACE(plant.name);
    Config config = stated_config();
    plant.apply(config);
    const Backend& backend = find_backend(config, plant.backend);
    const FormulaResult r = analyse(backend, find_formula(backend, plant.formula));
    ASSERT_FALSE(r.ok()) << plant.description;
    bool expected_found = false;
    for (const Finding& f : r.failures) {
      expected_found |= f.kind == plant.expected && f.where.find(plant.expected_where) != std::string::npos;
    }
    EXPECT_TRUE(expected_found) << "no " << kind_name(plant.expected) << " failure at \"" << plant.expected_where
                                << "\"; the first failure: " << kind_name(r.failures.front().kind) << " at "
                                << r.failures.front().where;
  }
}

// ---------------------------------------------------------------------------
// Values in BIGNUM.

Bn bn_u128(u128 v) {
  Bn r = reference::bn_word(static_cast<std::uint64_t>(v >> 64));
  BN_lshift(r.get(), r.get(), 64);
  const Bn low = reference::bn_word(static_cast<std::uint64_t>(v));
  BN_add(r.get(), r.get(), low.get());
  return r;
}

// sum limbs[i] 2^positions[i].
Bn value_of(const std::vector<u128>& limbs, const std::vector<int>& positions) {
  Bn r = reference::bn_new();
  BN_zero(r.get());
  for (std::size_t i = 0; i < limbs.size(); ++i) {
    Bn term = bn_u128(limbs[i]);
    BN_lshift(term.get(), term.get(), positions.at(i));
    BN_add(r.get(), r.get(), term.get());
  }
  return r;
}

Bn copy_of(const BIGNUM* a) { return Bn(BN_dup(a)); }

bool equal(const BIGNUM* a, const BIGNUM* b) { return BN_cmp(a, b) == 0; }

TEST(FieldBoundsAnalysis, BiasesAreTheStatedMultiplesOfP) {
  namespace st = stated;
  namespace arith = ed25519::backend::arith;
  struct Case {
    const char* name;
    std::vector<u128> limbs;
    std::vector<int> positions;
    std::uint64_t multiple;
  };
  std::vector<u128> avx2_two_p;
  std::vector<int> avx2_positions;
  for (int i = 0; i < st::avx2::LIMBS; ++i) {
    avx2_two_p.push_back(st::avx2::TWO_P[i]);
    avx2_positions.push_back(26 * ((i + 1) / 2) + 25 * (i / 2));
  }
  const std::vector<int> radix51 = positions_every(5, 51), radix52 = positions_every(5, 52);
  const auto five = [](const std::uint64_t(&v)[5]) { return std::vector<u128>(v, v + 5); };
  const Case cases[] = {
      {"portable sub's 2p",
       {arith::FIELD_TWO_P_LIMB0, arith::FIELD_TWO_P_LIMBS_1_TO_4, arith::FIELD_TWO_P_LIMBS_1_TO_4,
        arith::FIELD_TWO_P_LIMBS_1_TO_4, arith::FIELD_TWO_P_LIMBS_1_TO_4},
       radix51,
       2},
      {"IFMA SUB_BIAS", five(st::ifma::SUB_BIAS), radix52, 64},
      {"IFMA SUB_WIDE_BIAS", five(st::ifma::SUB_WIDE_BIAS), radix52, 2048},
      {"AVX2 two_p", avx2_two_p, avx2_positions, 2},
  };
  for (const Case& c : cases) {
    Bn expected = reference::bn_word(c.multiple);
    BN_mul(expected.get(), expected.get(), reference::P(), reference::bn_ctx());
    EXPECT_TRUE(equal(value_of(c.limbs, c.positions).get(), expected.get())) << c.name;
  }
  // The fold factor of reduce_columns: 2^260 = 608 (mod p).
  Bn power = reference::bn_word(1);
  BN_lshift(power.get(), power.get(), 260);
  EXPECT_TRUE(equal(reference::bn_mod(power.get(), reference::P()).get(), reference::bn_word(st::ifma::FOLD_FACTOR).get()));
}

// The generated tables' entries are inputs of the mixed additions: every
// limb lies within the type the formula takes them as.
TEST(FieldBoundsAnalysis, GeneratedTablesLieWithinTheTypesTheFormulasTake) {
  const Config config = stated_config();
  const auto bound_of = [&config](const char* backend_name, const char* formula, const char* input) {
    const Backend& backend = find_backend(config, backend_name);
    for (const Input& i : find_formula(backend, formula).inputs) {
      if (i.name == input) return worst_case(backend, i.type);
    }
    throw std::invalid_argument(input);
  };
  // Each entry's limbs, in element order (y+x, y-x, 2dxy).
  struct Table {
    const char* name;
    Limbs bound;  // of one element
    std::vector<std::vector<u128>> entries;
  };
  std::vector<Table> tables;

  Table portable{"portable BASE_COMB, BASE_ODD_MULTIPLES(_HIGH)",
                 bound_of("portable", "add(ExtendedPoint, NielsPoint)", "q.xy2d"),
                 {}};
  const auto add_niels = [&portable](const ed25519::backend::arith::NielsPoint& q) {
    std::vector<u128> limbs;
    for (const auto* fe : {&q.y_plus_x, &q.y_minus_x, &q.xy2d}) limbs.insert(limbs.end(), fe->v, fe->v + 5);
    portable.entries.push_back(limbs);
  };
  for (const auto& row : portable_tables::BASE_COMB) {
    for (const auto& q : row) add_niels(q);
  }
  for (const auto& q : portable_tables::BASE_ODD_MULTIPLES) add_niels(q);
  for (const auto& q : portable_tables::BASE_ODD_MULTIPLES_HIGH) add_niels(q);
  tables.push_back(portable);

#if defined(__x86_64__)
  Table ifma{"IFMA BASE_COMB52, BASE_NIELS52", bound_of("avx512_ifma", "add(SumForm, Niels)", "q.xy2d"), {}};
  for (const auto& row : ifma_tables::BASE_COMB52) {
    for (const auto& entry : row) ifma.entries.emplace_back(entry, entry + 15);
  }
  for (const auto& entry : ifma_tables::BASE_NIELS52) ifma.entries.emplace_back(entry, entry + 15);
  tables.push_back(ifma);

  Table avx2{"AVX2 BASE_COMB25, BASE_NIELS25(_HIGH)", bound_of("avx2", "add(SumForm, Niels)", "q.xy2d"), {}};
  for (const auto* table : {&avx2_tables::BASE_NIELS25, &avx2_tables::BASE_NIELS25_HIGH}) {
    for (const auto& entry : *table) avx2.entries.emplace_back(entry, entry + 30);
  }
  // BASE_COMB25[row][q][j]: qword q (limbs 2q and 2q + 1) of entry j.
  for (const auto& row : avx2_tables::BASE_COMB25) {
    for (std::size_t j = 0; j < std::size(row[0]); ++j) {
      std::vector<u128> limbs;
      for (const auto& qword : row) {
        limbs.push_back(qword[j] & 0xffffffff);
        limbs.push_back(qword[j] >> 32);
      }
      avx2.entries.push_back(limbs);
    }
  }
  tables.push_back(avx2);
#endif

  for (const Table& t : tables) {
    ASSERT_FALSE(t.entries.empty()) << t.name;
    for (std::size_t e = 0; e < t.entries.size(); ++e) {
      const std::vector<u128>& limbs = t.entries[e];
      ASSERT_EQ(limbs.size(), 3 * t.bound.size()) << t.name;
      for (std::size_t i = 0; i < limbs.size(); ++i) {
        ASSERT_TRUE(contains(t.bound[i % t.bound.size()], limbs[i]))
            << t.name << " entry " << e << " limb " << i << " = " << hex(limbs[i]);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The real formulas.

// A formula's value in BIGNUM: its steps evaluated with the meanings of their
// operations, modulo p or L.
class ValueModel {
 public:
  ValueModel(const Backend& backend, Modulus modulus)
      : backend_(backend), modulus_(copy_of(modulus == Modulus::p ? reference::P() : reference::L())) {
    Bn r = reference::bn_word(1);
    BN_lshift(r.get(), r.get(), 260);
    r_inverse_ = reference::bn_new();
    BN_mod_inverse(r_inverse_.get(), r.get(), modulus_.get(), reference::bn_ctx());
  }

  const BIGNUM* modulus() const { return modulus_.get(); }

  Bn evaluate(const Expression& e, const std::map<std::string, Bn>& env) const {
    if (!e.call) {
      if (const auto it = env.find(e.name); it != env.end()) return copy_of(it->second.get());
      const Constant& c = backend_.constants.at(e.name);
      return reduced(value_of(c.limbs, backend_.types.at(c.type).positions));
    }
    std::vector<Bn> a;
    for (const Expression& arg : e.args) a.push_back(evaluate(arg, env));
    BN_CTX* ctx = reference::bn_ctx();
    const BIGNUM* m = modulus_.get();
    Bn r = reference::bn_new();
    switch (backend_.operations.at(e.name).meaning) {
      case Meaning::same:
        return std::move(a[0]);
      case Meaning::add:
        BN_mod_add(r.get(), a[0].get(), a[1].get(), m, ctx);
        return r;
      case Meaning::sub:
        BN_mod_sub(r.get(), a[0].get(), a[1].get(), m, ctx);
        return r;
      case Meaning::neg:
        BN_mod_sub(r.get(), reference::bn_word(0).get(), a[0].get(), m, ctx);
        return r;
      case Meaning::mul:
        BN_mod_mul(r.get(), a[0].get(), a[1].get(), m, ctx);
        return r;
      case Meaning::square:
        BN_mod_sqr(r.get(), a[0].get(), m, ctx);
        return r;
      case Meaning::twice_square:
        BN_mod_sqr(r.get(), a[0].get(), m, ctx);
        BN_mod_add(r.get(), r.get(), r.get(), m, ctx);
        return r;
      case Meaning::select:
        return std::move(BN_is_zero(a[0].get()) ? a[1] : a[2]);
      case Meaning::invert:
        if (BN_is_zero(a[0].get())) return std::move(a[0]);
        BN_mod_inverse(r.get(), a[0].get(), m, ctx);
        return r;
      case Meaning::zero:
        return reference::bn_word(0);
      case Meaning::multiply_add:
        BN_mod_mul(r.get(), a[0].get(), a[1].get(), m, ctx);
        BN_mod_add(r.get(), r.get(), a[2].get(), m, ctx);
        return r;
      case Meaning::montgomery_reduce:
        BN_mod_mul(r.get(), a[0].get(), r_inverse_.get(), m, ctx);
        return r;
      case Meaning::montgomery_mul:
        BN_mod_mul(r.get(), a[0].get(), a[1].get(), m, ctx);
        BN_mod_mul(r.get(), r.get(), r_inverse_.get(), m, ctx);
        return r;
      case Meaning::encode:
        // y with the parity of x in bit 255 (both reduced already).
        if (BN_is_odd(a[0].get())) BN_set_bit(a[1].get(), 255);
        return std::move(a[1]);
    }
    throw std::logic_error("unknown meaning");
  }

  Bn reduced(const Bn& v) const { return reference::bn_mod(v.get(), modulus_.get()); }

 private:
  const Backend& backend_;
  Bn modulus_;
  Bn r_inverse_;
};

// The type a formula declares `name` with (its last assignment, or its input).
const std::string& declared_type(const Formula& formula, const std::string& name) {
  for (auto step = formula.steps.rbegin(); step != formula.steps.rend(); ++step) {
    if (step->target == name) return step->type;
  }
  for (const Input& input : formula.inputs) {
    if (input.name == name) return input.type;
  }
  throw std::invalid_argument("no " + name);
}

// Which worst-case inputs sit at their maximum (else at their minimum), limb
// by limb, and the lane mask bit.
struct Pattern {
  std::vector<std::vector<bool>> at_max;
  bool mask = false;
};

// Every limb at its maximum, every one at its minimum, even or odd limbs at
// their maximum, one input at its maximum and the others at their minimum,
// each with the mask bit clear and set; then fixed pseudo-random mixes.
std::vector<Pattern> patterns(const std::vector<std::size_t>& limb_counts) {
  std::vector<Pattern> all;
  const auto add = [&](const auto& at_max_of) {
    for (const bool mask : {false, true}) {
      Pattern p{{}, mask};
      for (std::size_t k = 0; k < limb_counts.size(); ++k) {
        p.at_max.emplace_back();
        for (std::size_t i = 0; i < limb_counts[k]; ++i) p.at_max.back().push_back(at_max_of(k, i));
      }
      all.push_back(p);
    }
  };
  add([](std::size_t, std::size_t) { return true; });
  add([](std::size_t, std::size_t) { return false; });
  add([](std::size_t, std::size_t i) { return i % 2 == 0; });
  add([](std::size_t, std::size_t i) { return i % 2 == 1; });
  for (std::size_t only = 0; only < limb_counts.size(); ++only) {
    add([only](std::size_t k, std::size_t) { return k == only; });
  }
  std::mt19937_64 random(20250611);
  for (int n = 0; n < 32; ++n) add([&random](std::size_t, std::size_t) { return (random() & 1) != 0; });
  return all;
}

struct FormulaCase {
  std::string backend, formula;
};

void PrintTo(const FormulaCase& c, std::ostream* out) { *out << c.backend << " " << c.formula; }

std::vector<FormulaCase> formula_cases() {
  std::vector<FormulaCase> cases;
  for (const Backend& backend : stated_config()) {
    if (!ed25519::backend_named(backend.name)) continue;  // not built here
    for (const Formula& formula : backend.formulas) cases.push_back({backend.name, formula.name});
  }
  return cases;
}

std::vector<runners::RunnerTable> runner_tables(const std::string& backend) {
  if (backend == "portable") return {runners::portable_runners()};
#if defined(__x86_64__)
  if (backend == "avx512_ifma") return {runners::ifma_runners(), runners::ifma_scalar_runners()};
  if (backend == "avx2") return {runners::avx2_runners()};
#endif
  return {};
}

bool supported(const std::string& backend) {
  const std::optional<ed25519::Backend> b = ed25519::backend_named(backend);
  return b && ed25519::supported(*b);
}

TEST(RealFormulas, EachFormulaHasOneRunnerAndEachRunnerAFormula) {
  for (const Backend& backend : stated_config()) {
    SCOPED_TRACE(backend.name);
    if (!supported(backend.name)) continue;
    std::multiset<std::string> runner_names, formula_names;
    for (const runners::RunnerTable& table : runner_tables(backend.name)) {
      for (std::size_t i = 0; i < table.count; ++i) runner_names.insert(table.runners[i].formula);
    }
    for (const Formula& formula : backend.formulas) formula_names.insert(formula.name);
    EXPECT_EQ(runner_names, formula_names);
  }
}

class RealFormula : public testing::TestWithParam<FormulaCase> {};

TEST_P(RealFormula, LimbsStayWithinTheAnalysedIntervalsAndValuesFollowTheSteps) {
  const FormulaCase& c = GetParam();
  if (!supported(c.backend)) GTEST_SKIP() << "this CPU cannot run the " << c.backend << " backend";
  const Config config = stated_config();
  const Backend& backend = find_backend(config, c.backend);
  const Formula& formula = find_formula(backend, c.formula);
  const FormulaResult analysed = analyse(backend, formula);
  ASSERT_TRUE(analysed.ok());

  const runners::Runner* runner = nullptr;
  std::size_t lanes = 0;
  for (const runners::RunnerTable& table : runner_tables(c.backend)) {
    for (std::size_t i = 0; i < table.count; ++i) {
      if (table.runners[i].formula == c.formula) {
        runner = &table.runners[i];
        lanes = table.lanes;
      }
    }
  }
  ASSERT_NE(runner, nullptr) << "no runner for " << c.formula;

  // The worst-case inputs the runner takes: neither lane masks nor constants.
  std::vector<const Input*> limb_inputs;
  std::vector<std::size_t> limb_counts;
  for (const Input& input : formula.inputs) {
    if (!input.constant.empty() || backend.types.at(input.type).positions.empty()) continue;
    limb_inputs.push_back(&input);
    limb_counts.push_back(analysed.values.at(input.name).size());
  }
  ASSERT_LE(formula.outputs.size(), 4u);
  ASSERT_LE(limb_inputs.size(), 8u);

  const ValueModel model(backend, formula.modulus);
  const std::vector<Pattern> all = patterns(limb_counts);
  std::size_t lanes_checked = 0;
  for (std::size_t first = 0; first < all.size(); first += lanes) {
    runners::LaneLimbs inputs[8] = {}, outputs[4] = {};
    unsigned mask = 0;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const Pattern& p = all[(first + lane) % all.size()];
      for (std::size_t k = 0; k < limb_inputs.size(); ++k) {
        const Limbs& worst = analysed.values.at(limb_inputs[k]->name);
        for (std::size_t i = 0; i < worst.size(); ++i) {
          inputs[k].limbs[i][lane] = static_cast<std::uint64_t>(p.at_max[k][i] ? worst[i].hi : worst[i].lo);
        }
      }
      mask |= static_cast<unsigned>(p.mask) << lane;
    }
    runner->run(inputs, outputs, mask);

    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const std::string where =
          c.backend + " " + c.formula + ", pattern " + std::to_string((first + lane) % all.size());
      // The steps in BIGNUM from this lane's inputs.
      std::map<std::string, Bn> env;
      std::size_t k = 0;
      for (const Input& input : formula.inputs) {
        const Type& type = backend.types.at(input.type);
        if (!input.constant.empty()) {
          env[input.name] = model.evaluate(parse_expression(input.constant), env);
        } else if (type.positions.empty()) {
          env[input.name] = reference::bn_word((mask >> lane) & 1);
        } else {
          std::vector<u128> limbs;
          for (std::size_t i = 0; i < limb_counts[k]; ++i) limbs.push_back(inputs[k].limbs[i][lane]);
          env[input.name] = model.reduced(value_of(limbs, type.positions));
          ++k;
        }
      }
      for (const Step& step : formula.steps) env[step.target] = model.evaluate(parse_expression(step.expression), env);

      for (std::size_t o = 0; o < formula.outputs.size(); ++o) {
        const std::string& name = formula.outputs[o];
        const Limbs& interval = analysed.values.at(name);
        std::vector<u128> limbs;
        for (std::size_t i = 0; i < interval.size(); ++i) {
          const std::uint64_t limb = outputs[o].limbs[i][lane];
          ASSERT_TRUE(contains(interval[i], limb))
              << where << ", lane " << lane << ": " << name << " limb " << i << " = " << hex(limb)
              << " outside the analysed [" << hex(interval[i].lo) << ", " << hex(interval[i].hi) << "]";
          limbs.push_back(limb);
        }
        const Type& type = backend.types.at(declared_type(formula, name));
        const Bn real = value_of(limbs, type.positions);
        const Bn& expected = env.at(name);
        if (type.canonical) {
          ASSERT_TRUE(equal(real.get(), expected.get()))
              << where << ", lane " << lane << ": " << name << " is not the fully reduced value of the steps";
        } else {
          ASSERT_TRUE(equal(model.reduced(real).get(), model.reduced(expected).get()))
              << where << ", lane " << lane << ": " << name << " differs from the steps' value";
        }
      }
      ++lanes_checked;
    }
  }
  EXPECT_GE(lanes_checked, all.size());
}

std::string case_name(const testing::TestParamInfo<FormulaCase>& info) {
  std::string name = info.param.backend + "_" + info.param.formula;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllBackends, RealFormula, testing::ValuesIn(formula_cases()), case_name);

}  // namespace
}  // namespace torvel::bounds
