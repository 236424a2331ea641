// The vector backends' side of the rare paths (test_rare_paths has the
// portable and dispatch side), each case skipped on a CPU without its
// backend:
//  - both verification kernels on the directed k of rare_path_cases.h (the
//    AVX2 kernel splits them; the IFMA kernel recodes them whole), each with
//    R = [S]B - [k]A and with R + B;
//  - the AVX2 kernel's strict decoding of R (its 4-lane square root) on R
//    chosen by their y: 0 and 1, p - 1, small y taking either branch of the
//    square root and y with no point, y whose radix-2^25.5 limbs sit at
//    their largest, and every y + p: with A = -R, S = 0 and k = 1, a lane
//    holds exactly when R decodes to its own point, and R's other sign is
//    another point (or none);
//  - the AVX2 pow22523 on 0, 1, -1, p, squares, non-squares and limbs at the
//    tight bound, against the portable pow22523 and BIGNUM;
//  - the IFMA add at the inputs point.h gives it (a biased square plus a
//    lazy one in the doubling, two lazy products or 2Z plus one in the
//    additions) and sub_wide at its stated bound, then carried as point.h
//    carries them, against the portable field;
//  - both backends' doubling, additions and negation on coordinates whose
//    limbs sit at the tight bound, coordinate by coordinate against the
//    portable formulas on the same values, outputs within the carried bound.
// Values are compared through BIGNUM: sum limbs[i] 2^position(i) mod p,
// read into a portable element by from_bytes.
//
// Built without vector flags: the vector code is behind vector_kernels.h
// (the adapters test_vector_backends uses) and rare_path_kernels.h.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/ifma/field_bounds.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/engine.h"
#include "rare_path_cases.h"
#include "rare_path_kernels.h"
#include "reference/bignum.h"
#include "vector_kernels.h"
#include "verification_kernel_cases.h"

// Outside namespaces avx2 and ifma, whose functions check_vector_code.sh
// accepts vector instructions in: only the adapters' functions may have any.
namespace torvel::ed25519::backend {
namespace {

using namespace arith;
using kernel_cases::Lane;
using rare_cases::Bytes32;
using reference::Bn;

#define SKIP_UNLESS_SUPPORTED(backend)                                                   \
  do {                                                                                   \
    if (!supported(backend))                                                             \
      GTEST_SKIP() << "this CPU cannot run the " << backend_name(backend) << " backend"; \
  } while (0)

// ---------------------------------------------------------------------------
// The backends' limb layouts and bounds.

// AVX2: ten limbs in radix 2^25.5, 26 and 25 bits wide in turn.
struct Avx2Lanes {
  static constexpr Backend BACKEND = Backend::avx2;
  using Kernels = vector_tests::LaneKernels<vector_tests::Avx2Shape>;
  static constexpr std::size_t LANES = Kernels::LANES;
  static constexpr int LIMBS = Kernels::LIMBS;
  static const Kernels& kernels() { return avx2::test_kernels::lane_kernels(); }
  static constexpr int width(int i) { return i % 2 == 0 ? 26 : 25; }
  static constexpr int position(int i) { return 26 * ((i + 1) / 2) + 25 * (i / 2); }
  // Fe25x4: limb i below 2^w_i + 2^18.
  static constexpr std::uint64_t tight_max(int i) { return (std::uint64_t{1} << width(i)) + (1u << 18) - 1; }
  // carry's output: limbs below 2^w_i, limb 1 below 2^25 + 2^18, limb 5
  // below 2^25 + 2^14.
  static constexpr std::uint64_t carried_max(int i) {
    return (std::uint64_t{1} << width(i)) - 1 + (i == 1 ? 1u << 18 : i == 5 ? 1u << 14 : 0);
  }
};

// AVX-512 IFMA: five limbs in radix 2^52.
struct IfmaLanes {
  static constexpr Backend BACKEND = Backend::avx512_ifma;
  using Kernels = vector_tests::LaneKernels<vector_tests::IfmaShape>;
  static constexpr std::size_t LANES = Kernels::LANES;
  static constexpr int LIMBS = Kernels::LIMBS;
  static const Kernels& kernels() { return ifma::test_kernels::lane_kernels(); }
  static constexpr int position(int i) { return 52 * i; }
  // Fe52x8: limbs 0..3 below 2^52, limb 4 below 2^47 + 2^45.
  static constexpr std::uint64_t tight_max(int i) {
    return i < 4 ? (std::uint64_t{1} << 52) - 1 : (std::uint64_t{1} << 47) + (std::uint64_t{1} << 45) - 1;
  }
  // carry's output: limb 4 below 2^47 + 2^12.
  static constexpr std::uint64_t carried_max(int i) {
    return i < 4 ? (std::uint64_t{1} << 52) - 1 : (std::uint64_t{1} << 47) + (1u << 12) - 1;
  }
};

using VectorBackends = testing::Types<Avx2Lanes, IfmaLanes>;

template <class P>
using Fe = typename P::Kernels::Fe;
template <class P>
using Limbs = std::array<std::uint64_t, P::LIMBS>;

// The value sum limbs[i] 2^position(i) mod p, and as a portable element.
template <class P>
Bn value_of(const Limbs<P>& limbs) {
  Bn sum = reference::bn_new(), term = reference::bn_new();
  BN_zero(sum.get());
  for (int i = 0; i < P::LIMBS; ++i) {
    term = reference::bn_word(limbs[static_cast<std::size_t>(i)]);
    BN_lshift(term.get(), term.get(), P::position(i));
    BN_add(sum.get(), sum.get(), term.get());
  }
  return reference::bn_mod(sum.get(), reference::P());
}

template <class P>
FieldElement portable_of(const Limbs<P>& limbs) {
  return from_bytes(reference::le_bytes<32>(value_of<P>(limbs).get()));
}

Bytes32 canonical(const FieldElement& a) {
  Bytes32 out;
  to_bytes(a, out);
  return out;
}

template <class P>
Fe<P> vector_of(const std::array<Limbs<P>, P::LANES>& lanes) {
  Fe<P> r;
  for (std::size_t lane = 0; lane < P::LANES; ++lane) {
    for (int i = 0; i < P::LIMBS; ++i) r.limbs[i][lane] = lanes[lane][static_cast<std::size_t>(i)];
  }
  return r;
}

template <class P>
Limbs<P> lane_of(const Fe<P>& a, std::size_t lane) {
  Limbs<P> r;
  for (int i = 0; i < P::LIMBS; ++i) r[static_cast<std::size_t>(i)] = a.limbs[i][lane];
  return r;
}

template <class P>
bool within_carried(const Limbs<P>& limbs) {
  for (int i = 0; i < P::LIMBS; ++i) {
    if (limbs[static_cast<std::size_t>(i)] > P::carried_max(i)) return false;
  }
  return true;
}

// Limb patterns at and near the tight bound: every limb at it, all but limb
// 0 at it (limb 0 zero), the even limbs at it, the odd limbs at it, limbs a
// little below it, and random tight limbs.
template <class P>
std::vector<Limbs<P>> tight_extremes(std::mt19937_64& rng) {
  std::vector<Limbs<P>> patterns(6);
  for (int i = 0; i < P::LIMBS; ++i) {
    const std::size_t l = static_cast<std::size_t>(i);
    const std::uint64_t max = P::tight_max(i);
    patterns[0][l] = max;
    patterns[1][l] = i == 0 ? 0 : max;
    patterns[2][l] = i % 2 == 0 ? max : 0;
    patterns[3][l] = i % 2 == 1 ? max : 0;
    patterns[4][l] = max - rng() % 4096;
    patterns[5][l] = rng() % (max + 1);
  }
  return patterns;
}

// ---------------------------------------------------------------------------
// The verification kernels on directed k and R.

template <class P>
struct Kernel {
  static constexpr std::size_t LANES = P::LANES;
  static constexpr std::size_t MAX_GROUPS_PER_CALL = P::Kernels::MAX_GROUPS_PER_CALL;
  using Group = typename P::Kernels::VerificationGroup;
  static void check(std::span<const Group> groups, std::span<std::uint8_t> verdicts) {
    P::kernels().check_verification_equations(groups.data(), groups.size(), verdicts.data());
  }
};

template <class P>
class VectorRarePaths : public testing::Test {};
TYPED_TEST_SUITE(VectorRarePaths, VectorBackends);

// A lane and the verdict it must get.
struct ExpectedLane {
  Lane lane;
  bool valid;
};

// Every lane's expected verdict is the portable one, and the kernel gives
// the portable verdicts in every lane (kernel_cases::check_all).
template <class P>
void check_lanes(const std::vector<ExpectedLane>& lanes) {
  std::vector<Lane> plain;
  for (const ExpectedLane& e : lanes) {
    EXPECT_EQ(kernel_cases::portable_verdict(e.lane), e.valid) << "lane " << plain.size();
    plain.push_back(e.lane);
  }
  kernel_cases::check_all<Kernel<P>>(plain);
}

// The split cases' k, each with R = [S]B - [k]A and with R + B.
TYPED_TEST(VectorRarePaths, KernelsOnDirectedSplitsAcceptTheRightRAndRejectAnother) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  std::mt19937_64 rng(0x5911);
  Bytes32 one{};
  one[0] = 1;
  const CachedPoint base = to_cached(portable::mul_base(one));
  std::vector<ExpectedLane> lanes;
  for (const rare_cases::SplitCase& c : rare_cases::split_cases()) {
    const Lane right =
        kernel_cases::matching_lane(kernel_cases::random_key(rng), kernel_cases::random_scalar(rng), c.k);
    Lane wrong = right;
    wrong.r = kernel_cases::encoding_of(to_projective(add(to_extended(*decode_strict(right.r)), base)));
    lanes.push_back({right, true});
    lanes.push_back({wrong, false});
  }
  check_lanes<TypeParam>(lanes);
}

// (p - 1) / 4, for telling the square root's branches apart.
Bn quarter_exponent() {
  Bn e = reference::bn_new();
  BN_rshift(e.get(), reference::P(), 2);
  return e;
}

// R chosen by y (above), each with both sign bits; A = -R, S = 0, k = 1
// wherever R names a point (strictly or leniently), so that [S]B - [k]A is
// that point; a random A elsewhere. Every lane holds exactly when R decodes
// strictly. The canonical y that decode take both branches of the square
// root.
TYPED_TEST(VectorRarePaths, KernelsDecodeRChosenByItsY) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  std::mt19937_64 rng(0x5047);
  std::vector<Bn> ys;
  for (unsigned y = 0; y < 24; ++y) ys.push_back(reference::bn_word(y));
  ys.push_back(rare_cases::plus(reference::P(), -1));  // y = -1: x = 0
  ys.push_back(rare_cases::plus(reference::P(), -2));
  // Canonical y whose radix-2^25.5 limbs sit at their largest: every even
  // or every odd limb at 2^w_i - 1, and p - 1 (every limb at its largest but
  // limb 0) less 2^position(i) for a few limbs i.
  for (const int parity : {0, 1}) {
    Limbs<Avx2Lanes> limbs{};
    for (int i = parity; i < Avx2Lanes::LIMBS; i += 2) {
      limbs[static_cast<std::size_t>(i)] = (1u << Avx2Lanes::width(i)) - 1;
    }
    ys.push_back(value_of<Avx2Lanes>(limbs));
  }
  for (const int i : {1, 5, 9}) {
    Bn y = rare_cases::plus(reference::P(), -1);
    BN_sub(y.get(), y.get(), rare_cases::power_of_two(Avx2Lanes::position(i)).get());
    ys.push_back(std::move(y));
  }
  for (unsigned y = 0; y <= 18; ++y) ys.push_back(rare_cases::plus(reference::P(), static_cast<long>(y)));

  const Bytes32 zero{};
  Bytes32 one{};
  one[0] = 1;
  const Bn quarter = quarter_exponent();
  int root_branch = 0, sqrt_m1_branch = 0, no_point = 0, above_p = 0;
  std::vector<ExpectedLane> lanes;
  for (const Bn& y : ys) {
    for (const bool sign : {false, true}) {
      const Bytes32 r = rare_cases::y_encoding(y.get(), sign);
      const std::optional<AffinePoint> strict = decode_strict(r), lenient = decode(r);
      Lane lane{kernel_cases::random_key(rng), zero, one, r};
      if (lenient) lane.key = negate(*lenient);
      lanes.push_back({lane, strict.has_value()});
      if (BN_cmp(y.get(), reference::P()) >= 0) {
        ++above_p;
      } else if (!lenient) {
        ++no_point;
      } else if (strict) {
        // x^2 = u / v: the first candidate root is right when (u / v)^((p-1)/4) = 1.
        const Bn x = reference::field_value(strict->x);
        Bn ratio = reference::bn_new(), power = reference::bn_new();
        BN_mod_sqr(ratio.get(), x.get(), reference::P(), reference::bn_ctx());
        BN_mod_exp(power.get(), ratio.get(), quarter.get(), reference::P(), reference::bn_ctx());
        ++(BN_is_one(power.get()) || BN_is_zero(ratio.get()) ? root_branch : sqrt_m1_branch);
      }
    }
  }
  EXPECT_GE(root_branch, 4);
  EXPECT_GE(sqrt_m1_branch, 4);
  EXPECT_GE(no_point, 4);
  EXPECT_EQ(above_p, 38);
  check_lanes<TypeParam>(lanes);
}

// ---------------------------------------------------------------------------
// The AVX2 pow22523.

// a^(2^252 - 3) lane by lane, against the portable pow22523 and BIGNUM, on
// 0, 1, -1, p, p + 1, 2^255 - 1, 2 and 2 x^2 (non-squares: 2 is not a
// square mod p), 4 and x^2 (squares), and limbs at the tight bound; the
// result within the carried bound.
TEST(Avx2Pow22523, DirectedValuesMatchPortableAndBignum) {
  SKIP_UNLESS_SUPPORTED(Backend::avx2);
  using P = Avx2Lanes;
  std::mt19937_64 rng(0x22523);
  const auto from_value = [](const BIGNUM* v) {
    // The limbs of a value below 2^255 in radix 2^25.5, each within its width.
    Limbs<P> limbs{};
    for (int i = 0; i < P::LIMBS; ++i) {
      for (int b = 0; b < P::width(i); ++b) {
        if (BN_is_bit_set(v, P::position(i) + b)) limbs[static_cast<std::size_t>(i)] |= std::uint64_t{1} << b;
      }
    }
    return limbs;
  };
  const auto square_of_random = [&] {
    const Bytes32 x = kernel_cases::random_scalar(rng);
    return canonical(square(from_bytes(x)));
  };
  std::vector<Limbs<P>> inputs = {
      from_value(reference::bn_word(0).get()),
      from_value(reference::bn_word(1).get()),
      from_value(rare_cases::plus(reference::P(), -1).get()),
      from_value(reference::P()),
      from_value(rare_cases::plus(reference::P(), 1).get()),
      from_value(rare_cases::plus(reference::P(), 18).get()),  // 2^255 - 1, every limb full
      from_value(reference::bn_word(2).get()),
      from_value(reference::bn_word(4).get()),
      from_value(reference::bn_le(square_of_random()).get()),
      from_value(reference::bn_le(canonical(carry(add(from_bytes(square_of_random()),
                                                          from_bytes(square_of_random()))))).get()),
  };
  {
    const FieldElement x2 = from_bytes(square_of_random());
    inputs.push_back(from_value(reference::bn_le(canonical(carry(add(x2, x2)))).get()));  // 2 x^2
  }
  for (const Limbs<P>& extreme : tight_extremes<P>(rng)) inputs.push_back(extreme);
  const Bn exponent = rare_cases::plus(rare_cases::power_of_two(252).get(), -3);
  for (std::size_t start = 0; start < inputs.size(); start += P::LANES) {
    std::array<Limbs<P>, P::LANES> group;
    for (std::size_t lane = 0; lane < P::LANES; ++lane) group[lane] = inputs[(start + lane) % inputs.size()];
    const Fe<P> result = avx2::test_kernels::pow22523_lanes(vector_of<P>(group));
    for (std::size_t lane = 0; lane < P::LANES; ++lane) {
      SCOPED_TRACE("input " + std::to_string((start + lane) % inputs.size()));
      const Limbs<P> out = lane_of<P>(result, lane);
      EXPECT_TRUE(within_carried<P>(out));
      const FieldElement got = portable_of<P>(out);
      EXPECT_EQ(canonical(got), canonical(pow22523(portable_of<P>(group[lane]))));
      Bn want = reference::bn_new();
      BN_mod_exp(want.get(), value_of<P>(group[lane]).get(), exponent.get(), reference::P(), reference::bn_ctx());
      EXPECT_EQ(BN_cmp(reference::field_value(got).get(), want.get()), 0);
    }
  }
}

// ---------------------------------------------------------------------------
// The IFMA add and sub_wide where point.h uses them.

// One operation's inputs, lane by lane, by where they come from.
using IfmaLimbs = std::array<std::uint64_t, 5>;

struct IfmaOperands {
  const char* name;
  IfmaLimbs a, b;
};

constexpr std::uint64_t TWO52 = std::uint64_t{1} << 52;
using ifma::bounds52::Bounds;

constexpr IfmaLimbs largest_limbs(const Bounds& bounds) {
  IfmaLimbs r{};
  for (int i = 0; i < 5; ++i) r[i] = bounds.below[i] - 1;
  return r;
}

constexpr IfmaLimbs smallest_limbs(const Bounds& bounds) {
  IfmaLimbs r{};
  for (int i = 0; i < 5; ++i) r[i] = bounds.at_least[i];
  return r;
}

// Limbs drawn within `bounds`, limb by limb.
IfmaLimbs random_limbs(const Bounds& bounds, std::mt19937_64& rng) {
  IfmaLimbs r{};
  for (int i = 0; i < 5; ++i) r[i] = bounds.at_least[i] + rng() % (bounds.below[i] - bounds.at_least[i]);
  return r;
}

// The IFMA adapter's field operation of this name (vector_kernels.h).
const vector_tests::LaneKernels<vector_tests::IfmaShape>::FieldOperation& ifma_operation(const char* name) {
  const auto& kernels = IfmaLanes::kernels();
  for (std::size_t i = 0; i < kernels.field_operation_count; ++i) {
    if (std::string(kernels.field_operations[i].name) == name) return kernels.field_operations[i];
  }
  throw std::invalid_argument(std::string("the IFMA adapter has no operation ") + name);
}

// add's operands at their largest as point.h forms them: Y^2 + 2048p from
// square_lazy_biased (within BIASED_SQUARE) plus X^2 from square_lazy
// (within LAZY_SQUARE) in double_point; two lazy products (d + c, a + b in
// the additions, y + x in to_sum_form); 2Z (a tight value doubled) plus a
// lazy product in the niels addition. sub_wide's at its stated bound
// (WIDE_OPERAND) and as the additions use it (lazy products, 2Z less one).
// Each sum and difference is carried, as point.h carries it, and compared
// with the portable field; add's raw limbs are the limb sums, and
// sub_wide's within WIDE_DIFFERENCE.
TEST(IfmaAddAndSubWide, AtTheBoundsPointUsesThemMatchPortable) {
  SKIP_UNLESS_SUPPORTED(Backend::avx512_ifma);
  using P = IfmaLanes;
  namespace b52 = ifma::bounds52;
  constexpr IfmaLimbs BIASED_MAX = largest_limbs(b52::BIASED_SQUARE);
  constexpr IfmaLimbs BIASED_MIN = smallest_limbs(b52::BIASED_SQUARE);
  constexpr IfmaLimbs SQUARE_MAX = largest_limbs(b52::LAZY_SQUARE);
  constexpr IfmaLimbs LAZY_MAX = largest_limbs(b52::LAZY_PRODUCT);
  constexpr IfmaLimbs WIDE_MAX = largest_limbs(b52::WIDE_OPERAND);
  constexpr IfmaLimbs ZERO = {0, 0, 0, 0, 0};
  constexpr IfmaLimbs TWO_Z_MAX = {2 * (TWO52 - 1), 2 * (TWO52 - 1), 2 * (TWO52 - 1), 2 * (TWO52 - 1),
                                   2 * P::tight_max(4)};
  std::mt19937_64 rng(0xadd);
  const IfmaLimbs random_biased = random_limbs(b52::BIASED_SQUARE, rng);
  const IfmaLimbs random_square = random_limbs(b52::LAZY_SQUARE, rng);
  const IfmaLimbs random_lazy = random_limbs(b52::LAZY_PRODUCT, rng);
  const IfmaLimbs other_random_lazy = random_limbs(b52::LAZY_PRODUCT, rng);
  const IfmaOperands additions[] = {
      {"biased square max + lazy square max", BIASED_MAX, SQUARE_MAX},
      {"biased square min + lazy square max", BIASED_MIN, SQUARE_MAX},
      {"biased square max + 0", BIASED_MAX, ZERO},
      {"biased square, limb 0 min + lazy square, limb 4 max",
       {BIASED_MIN[0], BIASED_MAX[1], BIASED_MAX[2], BIASED_MAX[3], BIASED_MAX[4]}, {0, 0, 0, 0, SQUARE_MAX[4]}},
      {"lazy product max + lazy product max", LAZY_MAX, LAZY_MAX},
      {"2Z max + lazy product max", TWO_Z_MAX, LAZY_MAX},
      {"random biased square + random lazy square", random_biased, random_square},
      {"lazy product max + 2Z max", LAZY_MAX, TWO_Z_MAX},
  };
  const IfmaOperands subtractions[] = {
      {"stated maxima", WIDE_MAX, WIDE_MAX},
      {"a max, b 0", WIDE_MAX, ZERO},
      {"a 0, b max", ZERO, WIDE_MAX},
      {"a max but limb 4 0, b max", {WIDE_MAX[0], WIDE_MAX[1], WIDE_MAX[2], WIDE_MAX[3], 0}, WIDE_MAX},
      {"lazy product max - lazy product max", LAZY_MAX, LAZY_MAX},
      {"0 - lazy product max", ZERO, LAZY_MAX},
      {"2Z max - lazy product max", TWO_Z_MAX, LAZY_MAX},
      {"random lazy - random lazy", random_lazy, other_random_lazy},
  };
  static_assert(std::size(additions) == P::LANES && std::size(subtractions) == P::LANES);
  const auto& carry_operation = ifma_operation("carry");
  struct Operation {
    const char* name;
    const IfmaOperands* operands;
    FieldElement (*portable)(const FieldElement& a, const FieldElement& b);
  };
  const Operation operations[] = {
      {"add", additions, [](const FieldElement& a, const FieldElement& b) { return carry(add(a, b)); }},
      {"sub_wide of lazy values", subtractions,
       [](const FieldElement& a, const FieldElement& b) { return carry(sub(a, b)); }},
  };
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.name);
    std::array<Limbs<P>, P::LANES> as, bs;
    for (std::size_t lane = 0; lane < P::LANES; ++lane) {
      as[lane] = operation.operands[lane].a;
      bs[lane] = operation.operands[lane].b;
    }
    const Fe<P> raw = ifma_operation(operation.name).run(vector_of<P>(as), vector_of<P>(bs));
    const Fe<P> carried = carry_operation.run(raw, raw);
    for (std::size_t lane = 0; lane < P::LANES; ++lane) {
      SCOPED_TRACE(operation.operands[lane].name);
      const Limbs<P> sum = lane_of<P>(raw, lane), out = lane_of<P>(carried, lane);
      for (std::size_t i = 0; i < 5; ++i) {
        if (operation.operands == additions) {
          EXPECT_EQ(sum[i], as[lane][i] + bs[lane][i]) << "limb " << i;
        } else {
          EXPECT_LT(sum[i], b52::WIDE_DIFFERENCE.below[i]) << "limb " << i;
        }
      }
      EXPECT_TRUE(within_carried<P>(out));
      EXPECT_EQ(canonical(portable_of<P>(out)),
                canonical(operation.portable(portable_of<P>(as[lane]), portable_of<P>(bs[lane]))));
    }
  }
}

// ---------------------------------------------------------------------------
// The group law on coordinates at the tight bound.

// Each operation of vector_kernels.h's point interface on coordinates whose
// limbs follow tight_extremes (lane l of coordinate c takes pattern l + c,
// and every rotation of that), with the lanes to negate in turn none, the
// even ones, the odd ones and all: every output coordinate equals the
// portable formula's on the same values (the points are not on the curve,
// but the formulas are identities of field arithmetic all the same) and is
// within the carried bound.
TYPED_TEST(VectorRarePaths, GroupLawAtTheTightBoundMatchesPortableFormulas) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  using P = TypeParam;
  using Kernels = typename P::Kernels;
  const Kernels& kernels = P::kernels();
  std::mt19937_64 rng(0x71e);
  const std::vector<Limbs<P>> patterns = tight_extremes<P>(rng);
  const std::size_t n = patterns.size();
  constexpr unsigned ALL = (1u << P::LANES) - 1;
  const unsigned EVEN = 0x55 & ALL;
  const unsigned masks[] = {0, EVEN, ALL & ~EVEN, ALL};
  for (std::size_t rotation = 0; rotation < n; ++rotation) {
    // Coordinate c of lane l: its vector limbs and its portable value.
    std::array<std::array<Limbs<P>, P::LANES>, 7> limbs;
    std::array<std::array<FieldElement, P::LANES>, 7> values;
    for (std::size_t c = 0; c < 7; ++c) {
      for (std::size_t lane = 0; lane < P::LANES; ++lane) {
        limbs[c][lane] = patterns[(lane + c + rotation) % n];
        values[c][lane] = portable_of<P>(limbs[c][lane]);
      }
    }
    // p = coordinates 0..3, q = 1..4 (overlapping, so pairs of patterns
    // differ), the niels operand 4..6.
    const auto vector = [&](std::size_t c) { return vector_of<P>(limbs[c]); };
    const typename Kernels::Extended vp{vector(0), vector(1), vector(2), vector(3)};
    const typename Kernels::Extended vq{vector(1), vector(2), vector(3), vector(4)};
    const typename Kernels::Niels vn{vector(4), vector(5), vector(6)};
    const auto p = [&](std::size_t lane) {
      return ExtendedPoint{values[0][lane], values[1][lane], values[2][lane], values[3][lane]};
    };
    const auto q = [&](std::size_t lane) {
      return ExtendedPoint{values[1][lane], values[2][lane], values[3][lane], values[4][lane]};
    };
    const auto niels = [&](std::size_t lane) { return NielsPoint{values[4][lane], values[5][lane], values[6][lane]}; };
    const auto doubled = [&](std::size_t lane) { return double_point(to_projective(p(lane))); };

    // Coordinates compared: X, Y, Z (and T where extended).
    struct PointCase {
      std::string name;
      std::vector<const Fe<P>*> got;
      std::function<std::vector<FieldElement>(std::size_t lane)> want;
    };
    const auto xyz = [](const ProjectivePoint& r) { return std::vector<FieldElement>{r.X, r.Y, r.Z}; };
    std::vector<typename Kernels::Projective> projective;
    std::vector<typename Kernels::Extended> extended;
    projective.reserve(16);
    extended.reserve(2);
    std::vector<PointCase> cases;
    projective.push_back(kernels.double_point(vp));
    cases.push_back({"double", {&projective.back().X, &projective.back().Y, &projective.back().Z},
                     [&](std::size_t lane) { return xyz(to_projective(doubled(lane))); }});
    extended.push_back(kernels.double_to_extended(vp));
    cases.push_back({"double to extended",
                     {&extended.back().X, &extended.back().Y, &extended.back().Z, &extended.back().T},
                     [&](std::size_t lane) {
                       const ExtendedPoint e = to_extended(doubled(lane));
                       return std::vector<FieldElement>{e.X, e.Y, e.Z, e.T};
                     }});
    extended.push_back(kernels.negate(vp));
    cases.push_back({"negate", {&extended.back().X, &extended.back().T}, [&](std::size_t lane) {
                       return std::vector<FieldElement>{carry(neg(p(lane).X)), carry(neg(p(lane).T))};
                     }});
    for (const unsigned mask : masks) {
      const auto minus = [mask](std::size_t lane) { return ((mask >> lane) & 1) != 0; };
      const std::string suffix = " (negate mask " + std::to_string(mask) + ")";
      projective.push_back(kernels.add_to_double(vq, vp, mask));
      cases.push_back({"q + 2p" + suffix, {&projective.back().X, &projective.back().Y, &projective.back().Z},
                       [&, minus](std::size_t lane) {
                         const CachedPoint c = to_cached(to_extended(doubled(lane)));
                         return xyz(to_projective(minus(lane) ? sub(q(lane), c) : add(q(lane), c)));
                       }});
      projective.push_back(kernels.add_cached(vp, vq, mask));
      cases.push_back({"p + cached q" + suffix, {&projective.back().X, &projective.back().Y, &projective.back().Z},
                       [&, minus](std::size_t lane) {
                         const CachedPoint c = to_cached(q(lane));
                         return xyz(to_projective(minus(lane) ? sub(p(lane), c) : add(p(lane), c)));
                       }});
      projective.push_back(kernels.add_niels(vp, vn, mask));
      cases.push_back({"p + niels" + suffix, {&projective.back().X, &projective.back().Y, &projective.back().Z},
                       [&, minus](std::size_t lane) {
                         return xyz(to_projective(minus(lane) ? sub(p(lane), niels(lane)) : add(p(lane), niels(lane))));
                       }});
    }
    for (const PointCase& c : cases) {
      SCOPED_TRACE(c.name + ", rotation " + std::to_string(rotation));
      for (std::size_t lane = 0; lane < P::LANES; ++lane) {
        const std::vector<FieldElement> want = c.want(lane);
        ASSERT_EQ(want.size(), c.got.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
          const Limbs<P> got = lane_of<P>(*c.got[k], lane);
          EXPECT_TRUE(within_carried<P>(got)) << "lane " << lane << " coordinate " << k;
          EXPECT_EQ(canonical(portable_of<P>(got)), canonical(want[k])) << "lane " << lane << " coordinate " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace torvel::ed25519::backend
