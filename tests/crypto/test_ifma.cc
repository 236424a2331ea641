// Unit tests of the AVX-512 IFMA backend's arithmetic, each layer against the
// portable engine lane by lane: the radix-2^52 field operations (values and
// the output limb bounds their header comments state), the 8-lane group law,
// and the verification kernel against double_mul_base_vartime + encode.
// Every test skips when the CPU lacks AVX-512 IFMA.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/ifma/scalar_mult.h"
#include "crypto/ed25519/backend/ifma/field.h"
#include "crypto/ed25519/backend/ifma/point.h"
#include "crypto/ed25519/ed25519.h"
#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/backend/common/sha512.h"
#include "verification_kernel_cases.h"

namespace torvel::ed25519::backend::ifma {
namespace {

using namespace arith;
using portable::mul_base;
using kernel_cases::encoding_of;
using kernel_cases::random_scalar;

using Limbs = std::array<std::uint64_t, 5>;
using LaneLimbs = std::array<Limbs, LANES>;
using Bytes32 = std::array<std::uint8_t, 32>;

constexpr std::uint64_t TWO52 = std::uint64_t{1} << 52;

// ---------------------------------------------------------------------------
// Conversions between the vector type and per-lane values.

Fe52x8 make_fe(const LaneLimbs& lanes) {
  alignas(64) std::uint64_t limbs[5][LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (int i = 0; i < 5; ++i) limbs[i][lane] = lanes[lane][i];
  }
  Fe52x8 r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_load_si512(limbs[i]);
  return r;
}

LaneLimbs lanes_of(const Fe52x8Loose& a) {
  alignas(64) std::uint64_t limbs[5][LANES];
  for (int i = 0; i < 5; ++i) _mm512_store_si512(limbs[i], a.v[i]);
  LaneLimbs r;
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (int i = 0; i < 5; ++i) r[lane][i] = limbs[i][lane];
  }
  return r;
}

// Reference model: the portable element for sum limbs[i] 2^(52 i) (any limbs
// below 2^64), reduced through bytes so it shares no code with the vector
// conversions: the low 255 bits via from_bytes, the bits above times 19.
FieldElement portable_of(const Limbs& limbs) {
  std::array<std::uint8_t, 40> bytes{};
  for (int i = 0; i < 5; ++i) {
    for (int bit = 0; bit < 64; ++bit) {
      if (((limbs[i] >> bit) & 1) == 0) continue;
      // Add 2^(52 i + bit) with carry propagation.
      int pos = 52 * i + bit;
      unsigned carry = 1u << (pos % 8);
      for (int b = pos / 8; carry != 0 && b < 40; ++b) {
        const unsigned sum = bytes[b] + carry;
        bytes[b] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
      }
    }
  }
  std::uint64_t high = 0;  // value >> 255, below 2^17
  for (int b = 39; b >= 31; --b) high = (high << 8) | bytes[b];
  high >>= 7;
  std::array<std::uint8_t, 32> low;
  std::copy(bytes.begin(), bytes.begin() + 32, low.begin());
  low[31] &= 0x7f;
  return carry(add(from_bytes(low), FieldElement{{19 * high, 0, 0, 0, 0}}));
}

Bytes32 canonical(const FieldElement& a) {
  Bytes32 out;
  to_bytes(a, out);
  return out;
}

std::array<Bytes32, LANES> vector_bytes(const Fe52x8& a) {
  std::uint8_t out[LANES][32];
  to_bytes(a, out);
  std::array<Bytes32, LANES> r;
  for (std::size_t lane = 0; lane < LANES; ++lane) std::copy(out[lane], out[lane] + 32, r[lane].begin());
  return r;
}

// 52-bit limbs of p + plus and 2p + plus for small |plus| (below 19).
Limbs p_plus(std::int64_t plus) {
  return {static_cast<std::uint64_t>(static_cast<std::int64_t>(TWO52 - 19) + plus), TWO52 - 1,
          TWO52 - 1, TWO52 - 1, (std::uint64_t{1} << 47) - 1};
}

Limbs two_p_plus(std::int64_t plus) {
  return {static_cast<std::uint64_t>(static_cast<std::int64_t>(TWO52 - 38) + plus), TWO52 - 1,
          TWO52 - 1, TWO52 - 1, (std::uint64_t{1} << 48) - 1};
}

// ---------------------------------------------------------------------------
// Inputs: random limbs below per-limb maxima plus boundary values.

struct LimbBound {
  std::uint64_t max[5];  // limb i <= max[i]
};

constexpr LimbBound TIGHT{{TWO52 - 1, TWO52 - 1, TWO52 - 1, TWO52 - 1,
                           (std::uint64_t{1} << 47) + (std::uint64_t{1} << 45) - 1}};
constexpr LimbBound CARRIED{
    {TWO52 - 1, TWO52 - 1, TWO52 - 1, TWO52 - 1, (std::uint64_t{1} << 47) + (1u << 12) - 1}};
constexpr LimbBound LOOSE_MAX{{(std::uint64_t{1} << 63) - 1, (std::uint64_t{1} << 63) - 1,
                               (std::uint64_t{1} << 63) - 1, (std::uint64_t{1} << 63) - 1,
                               (std::uint64_t{1} << 63) - 1}};

bool within(const Limbs& l, const LimbBound& b) {
  for (int i = 0; i < 5; ++i) {
    if (l[i] > b.max[i]) return false;
  }
  return true;
}

// Values within `bound`: those of 0, 1, p - 1, p, p + 1, 2p - 1, 2p that
// fit it, every limb at its maximum, the maxima with limb 0 at 0, then
// random limbs (uniform and near the maxima), in groups of LANES.
std::vector<LaneLimbs> inputs_within(const LimbBound& bound, std::mt19937_64& rng) {
  std::vector<Limbs> values;
  for (const Limbs& l : {Limbs{0, 0, 0, 0, 0}, Limbs{1, 0, 0, 0, 0}, p_plus(-1), p_plus(0),
                         p_plus(1), two_p_plus(-1), two_p_plus(0)}) {
    if (within(l, bound)) values.push_back(l);
  }
  Limbs maxima;
  for (int i = 0; i < 5; ++i) maxima[i] = bound.max[i];
  values.push_back(maxima);
  maxima[0] = 0;
  values.push_back(maxima);
  for (int n = 0; n < 8 * 24; ++n) {
    Limbs l;
    for (int i = 0; i < 5; ++i) {
      const std::uint64_t r = rng();
      l[i] = n % 3 == 0 ? bound.max[i] - (r % 4096) : r % (bound.max[i] + 1);
    }
    values.push_back(l);
  }
  std::vector<LaneLimbs> groups;
  for (std::size_t start = 0; start < values.size(); start += LANES) {
    LaneLimbs g;
    for (std::size_t lane = 0; lane < LANES; ++lane) g[lane] = values[(start + lane) % values.size()];
    groups.push_back(g);
  }
  return groups;
}

// ---------------------------------------------------------------------------
// Field operations against the portable field.h.

constexpr LimbBound LAZY{
    {11 * TWO52 - 1, 11 * TWO52 - 1, 11 * TWO52 - 1, 11 * TWO52 - 1, 11 * TWO52 - 1}};
constexpr LimbBound LAZY_TWICE{
    {22 * TWO52 - 1, 22 * TWO52 - 1, 22 * TWO52 - 1, 22 * TWO52 - 1, 22 * TWO52 - 1}};
constexpr std::uint64_t TWO63 = std::uint64_t{1} << 63;
constexpr LimbBound SQUARE_BIASED_OUT{{TWO63 + 11 * TWO52 - 1, TWO63 + 11 * TWO52 - 1,
                                       TWO63 + 11 * TWO52 - 1, TWO63 + 11 * TWO52 - 1,
                                       TWO63 + 11 * TWO52 - 1}};
constexpr LimbBound TWICE_BIASED_OUT{
    {(std::uint64_t{1} << 59) + 22 * TWO52 - 1, (std::uint64_t{1} << 59) + 22 * TWO52 - 1,
     (std::uint64_t{1} << 59) + 22 * TWO52 - 1, (std::uint64_t{1} << 59) + 22 * TWO52 - 1,
     (std::uint64_t{1} << 59) + 22 * TWO52 - 1}};
// Lower limb bounds of the biased squares (what sub_biased relies on).
constexpr LimbBound SQUARE_BIASED_MIN{{std::uint64_t{1} << 57, std::uint64_t{1} << 57,
                                       std::uint64_t{1} << 57, std::uint64_t{1} << 57,
                                       std::uint64_t{1} << 57}};
constexpr LimbBound TWICE_BIASED_MIN{{std::uint64_t{1} << 53, std::uint64_t{1} << 53,
                                      std::uint64_t{1} << 53, std::uint64_t{1} << 53,
                                      std::uint64_t{1} << 53}};
constexpr LimbBound SUB_WIDE_OUT{{(std::uint64_t{1} << 63) + (std::uint64_t{1} << 58) - 1,
                                  (std::uint64_t{1} << 63) + (std::uint64_t{1} << 58) - 1,
                                  (std::uint64_t{1} << 63) + (std::uint64_t{1} << 58) - 1,
                                  (std::uint64_t{1} << 63) + (std::uint64_t{1} << 58) - 1,
                                  (std::uint64_t{1} << 63) + (std::uint64_t{1} << 58) - 1}};
constexpr LimbBound SUB_OUT{{(std::uint64_t{1} << 59) - 1, (std::uint64_t{1} << 59) - 1,
                             (std::uint64_t{1} << 59) - 1, (std::uint64_t{1} << 59) - 1,
                             (std::uint64_t{1} << 59) - 1}};
constexpr LimbBound CARRY_IN{{~std::uint64_t{0} - (1u << 22), ~std::uint64_t{0} - (1u << 22),
                              ~std::uint64_t{0} - (1u << 22), ~std::uint64_t{0} - (1u << 22),
                              ~std::uint64_t{0} - (1u << 22)}};

// One operation: its input bounds, the vector code, the portable model of
// its value and the bound its header comment promises for the output.
struct FieldCase {
  const char* name;
  LimbBound in_a, in_b;
  std::function<Fe52x8Loose(const Fe52x8&, const Fe52x8&)> vector_op;
  std::function<FieldElement(const FieldElement&, const FieldElement&)> portable_op;
  LimbBound out;
  LimbBound out_min{};  // limb i >= out_min.max[i]
};

std::vector<FieldCase> field_cases() {
  using FE = FieldElement;
  return {
      {"mul", TIGHT, TIGHT, [](const Fe52x8& a, const Fe52x8& b) { return mul(a, b); },
       [](const FE& a, const FE& b) { return mul(a, b); }, CARRIED},
      {"mul_lazy", TIGHT, TIGHT, [](const Fe52x8& a, const Fe52x8& b) { return mul_lazy(a, b); },
       [](const FE& a, const FE& b) { return mul(a, b); }, LAZY},
      {"square", TIGHT, TIGHT, [](const Fe52x8& a, const Fe52x8&) { return square(a); },
       [](const FE& a, const FE&) { return square(a); }, CARRIED},
      {"square_lazy", TIGHT, TIGHT, [](const Fe52x8& a, const Fe52x8&) { return square_lazy(a); },
       [](const FE& a, const FE&) { return square(a); }, LAZY},
      {"square_lazy_biased", TIGHT, TIGHT,
       [](const Fe52x8& a, const Fe52x8&) { return square_lazy_biased(a); },
       [](const FE& a, const FE&) { return square(a); }, SQUARE_BIASED_OUT, SQUARE_BIASED_MIN},
      {"square_times_two_lazy_biased", TIGHT, TIGHT,
       [](const Fe52x8& a, const Fe52x8&) { return square_times_two_lazy_biased(a); },
       [](const FE& a, const FE&) { return square_times_two(a); }, TWICE_BIASED_OUT,
       TWICE_BIASED_MIN},
      {"sub_biased of a biased square and a lazy square", TIGHT, TIGHT,
       [](const Fe52x8& a, const Fe52x8& b) {
         return sub_biased(square_lazy_biased(a), square_lazy(b));
       },
       [](const FE& a, const FE& b) { return carry(sub(square(a), square(b))); },
       SQUARE_BIASED_OUT},
      {"sub_biased of a doubled biased square and a tight value", TIGHT, TIGHT,
       [](const Fe52x8& a, const Fe52x8& b) {
         return sub_biased(square_times_two_lazy_biased(a), b);
       },
       [](const FE& a, const FE& b) { return carry(sub(square_times_two(a), b)); },
       TWICE_BIASED_OUT},
      {"add", TIGHT, TIGHT, [](const Fe52x8& a, const Fe52x8& b) { return add(a, b); },
       [](const FE& a, const FE& b) { return carry(add(a, b)); }, LAZY},
      {"sub", TIGHT, TIGHT, [](const Fe52x8& a, const Fe52x8& b) { return sub(a, b); },
       [](const FE& a, const FE& b) { return carry(sub(a, b)); }, SUB_OUT},
      {"sub_wide of lazy values", LAZY_TWICE, LAZY_TWICE,
       [](const Fe52x8& a, const Fe52x8& b) { return sub_wide(Fe52x8Loose(a), Fe52x8Loose(b)); },
       [](const FE& a, const FE& b) { return carry(sub(a, b)); }, SUB_WIDE_OUT},
      {"neg", TIGHT, TIGHT, [](const Fe52x8& a, const Fe52x8&) { return neg(a); },
       [](const FE& a, const FE&) { return carry(neg(a)); }, SUB_OUT},
      {"carry", CARRY_IN, TIGHT,
       [](const Fe52x8& a, const Fe52x8&) { return carry(Fe52x8Loose(a)); },
       [](const FE& a, const FE&) { return a; }, CARRIED},
      {"invert", TIGHT, TIGHT,
       [](const Fe52x8& a, const Fe52x8&) {
         Fe52x8 inverse;
         invert_batch(std::span(&a, 1), std::span(&inverse, 1));
         return inverse;
       },
       [](const FE& a, const FE&) { return invert(a); }, CARRIED},
  };
}

// Every operation on boundary and random inputs within its input bounds:
// the value of each lane matches the portable field.h and its limbs meet the stated
// output bound, and the stated lower bound where there is one. (Fe52x8 is
// only a carrier here: the loose-input cases put loose limbs into it,
// exactly the values their bounds allow.)
TEST(Field52x8, OperationsMatchPortableFieldPerLaneWithinStatedBounds) {
  std::mt19937_64 rng(0x1f3a);
  for (const FieldCase& c : field_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<LaneLimbs> as = inputs_within(c.in_a, rng);
    const std::vector<LaneLimbs> bs = inputs_within(c.in_b, rng);
    for (std::size_t g = 0; g < as.size(); ++g) {
      // b runs in reverse so every a meets a different b.
      const LaneLimbs& a = as[g];
      const LaneLimbs& b = bs[bs.size() - 1 - g % bs.size()];
      const LaneLimbs r = lanes_of(c.vector_op(make_fe(a), make_fe(b)));
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        const FieldElement expected = c.portable_op(portable_of(a[lane]), portable_of(b[lane]));
        EXPECT_EQ(canonical(portable_of(r[lane])), canonical(expected))
            << "group " << g << " lane " << lane;
        EXPECT_TRUE(within(r[lane], c.out)) << "group " << g << " lane " << lane;
        for (int i = 0; i < 5; ++i) {
          EXPECT_GE(r[lane][i], c.out_min.max[i]) << "group " << g << " lane " << lane;
        }
      }
    }
  }
}

// to_bytes is the canonical encoding for every input it accepts (limb 4
// below 2^48, which includes p, p + 1, 2p - 1 and 2p).
TEST(Field52x8, ToBytesIsCanonical) {
  std::mt19937_64 rng(0xb17e);
  constexpr LimbBound TO_BYTES_IN{
      {TWO52 - 1, TWO52 - 1, TWO52 - 1, TWO52 - 1, (std::uint64_t{1} << 48) - 1}};
  for (const LaneLimbs& g : inputs_within(TO_BYTES_IN, rng)) {
    const std::array<Bytes32, LANES> bytes = vector_bytes(make_fe(g));
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      EXPECT_EQ(bytes[lane], canonical(portable_of(g[lane]))) << "lane " << lane;
    }
  }
}

// Batch inversion of several elements at once: every lane of every element
// inverted as the portable field.h does (0 and p give 0), whatever the count and wherever
// the zero lanes fall, so a zero in one element never spoils another.
TEST(Field52x8, InvertBatchInvertsEveryLaneOfEveryElement) {
  std::mt19937_64 rng(0x1a7e);
  const std::vector<LaneLimbs> inputs = inputs_within(TIGHT, rng);
  ASSERT_GE(inputs.size(), 12u);
  for (std::size_t count = 1; count <= 12; ++count) {
    // A different window of the inputs for each count, with the first group
    // (whose lanes include 0 and p) in its middle.
    const auto input = [&](std::size_t i) -> const LaneLimbs& {
      return inputs[i == count / 2 ? 0 : (count + i) % inputs.size()];
    };
    std::vector<Fe52x8> elements, inverses(count);
    for (std::size_t i = 0; i < count; ++i) elements.push_back(make_fe(input(i)));
    invert_batch(elements, inverses);
    for (std::size_t i = 0; i < count; ++i) {
      const LaneLimbs& a = input(i);
      const LaneLimbs r = lanes_of(inverses[i]);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        EXPECT_EQ(canonical(portable_of(r[lane])), canonical(invert(portable_of(a[lane]))))
            << "count " << count << " element " << i << " lane " << lane;
        EXPECT_TRUE(within(r[lane], CARRIED));
      }
    }
  }
}

TEST(Field52x8, SelectTakesTheMaskedLanesFromTheSecondOperand) {
  std::mt19937_64 rng(0x5e1);
  const std::vector<LaneLimbs> as = inputs_within(TIGHT, rng);
  const std::vector<LaneLimbs> bs = inputs_within(TIGHT, rng);
  for (const int mask : {0x00, 0xff, 0xb2, 0x4d, 0x01, 0x80}) {
    const LaneLimbs got =
        lanes_of(select(static_cast<__mmask8>(mask), make_fe(as[1]), make_fe(bs[2])));
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      EXPECT_EQ(got[lane], ((mask >> lane) & 1) ? bs[2][lane] : as[1][lane]) << mask << " " << lane;
    }
  }
}

TEST(Field52x8, ConversionsAndConstantsMatchPortable) {
  std::mt19937_64 rng(0x77);
  // Portable tight elements at their limb maxima and random ones.
  const std::uint64_t portable_max = (std::uint64_t{1} << 51) + (1u << 18) - 1;
  for (int g = 0; g < 16; ++g) {
    FieldElement lanes[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      for (int i = 0; i < 5; ++i) {
        lanes[lane].v[i] = (g == 0 || lane == 0) ? portable_max : rng() % (portable_max + 1);
      }
    }
    const Fe52x8 v = from_field_elements(lanes);
    const std::array<Bytes32, LANES> bytes = vector_bytes(v);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      EXPECT_EQ(bytes[lane], canonical(lanes[lane])) << "group " << g << " lane " << lane;
      EXPECT_LT(lanes_of(v)[lane][4], std::uint64_t{1} << 48);
    }
  }
  const FieldElement constants[] = {field_constants::ZERO, field_constants::ONE, field_constants::D,
                                    field_constants::D2, field_constants::SQRT_M1};
  for (const FieldElement& c : constants) {
    const std::array<Bytes32, LANES> bytes = vector_bytes(splat(c));
    for (std::size_t lane = 0; lane < LANES; ++lane) EXPECT_EQ(bytes[lane], canonical(c));
  }
  EXPECT_EQ(vector_bytes(one())[3], canonical(field_constants::ONE));
  EXPECT_EQ(vector_bytes(zero())[5], canonical(field_constants::ZERO));
}

// ---------------------------------------------------------------------------
// Group law against the portable point.h.

// Per-lane encodings of an 8-lane point, through the vector inversion.
std::array<Bytes32, LANES> encodings_of(const Fe52x8& X, const Fe52x8& Y, const Fe52x8& Z) {
  Fe52x8 z_inv;
  invert_batch(std::span(&Z, 1), std::span(&z_inv, 1));
  const std::array<Bytes32, LANES> x = vector_bytes(mul(X, z_inv));
  std::array<Bytes32, LANES> y = vector_bytes(mul(Y, z_inv));
  for (std::size_t lane = 0; lane < LANES; ++lane)
    y[lane][31] |= static_cast<std::uint8_t>((x[lane][0] & 1) << 7);
  return y;
}

// Eight points: random multiples of B, plus the identity and a point of
// order 2 (0, -1) in lanes 6 and 7.
std::array<ExtendedPoint, LANES> random_points(std::mt19937_64& rng) {
  std::array<ExtendedPoint, LANES> points;
  for (int lane = 0; lane < 6; ++lane) points[lane] = mul_base(random_scalar(rng));
  points[6] = arith::identity_extended();
  points[7] = to_extended(AffinePoint{field_constants::ZERO, carry(neg(field_constants::ONE))});
  return points;
}

Fe52x8 gather_coordinate(const std::array<ExtendedPoint, LANES>& points,
                         FieldElement ExtendedPoint::*coordinate) {
  FieldElement lanes[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = points[lane].*coordinate;
  return from_field_elements(lanes);
}

Extended52x8 to_vector(const std::array<ExtendedPoint, LANES>& points) {
  return Extended52x8{
      gather_coordinate(points, &ExtendedPoint::X), gather_coordinate(points, &ExtendedPoint::Y),
      gather_coordinate(points, &ExtendedPoint::Z), gather_coordinate(points, &ExtendedPoint::T)};
}

ProjectivePoint portable_projective(const CompletedPoint& c) { return to_projective(c); }

TEST(Point52x8, DoublingAdditionAndNegationMatchPortable) {
  std::mt19937_64 rng(0x5eed);
  const Fe52x8 d2 = splat(field_constants::D2);
  for (int round = 0; round < 8; ++round) {
    const std::array<ExtendedPoint, LANES> p = random_points(rng);
    std::array<ExtendedPoint, LANES> q = random_points(rng);
    std::swap(q[0], q[6]);  // identity as second operand in lane 0
    const Extended52x8 vp = to_vector(p);
    const Extended52x8 vq = to_vector(q);
    const __mmask8 negate_mask = static_cast<__mmask8>(rng());

    // Niels operands from the affine forms of q.
    NielsPoint niels[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) niels[lane] = to_niels(to_affine(q[lane]));
    FieldElement ypx[LANES], ymx[LANES], xy2d[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      ypx[lane] = niels[lane].y_plus_x;
      ymx[lane] = niels[lane].y_minus_x;
      xy2d[lane] = niels[lane].xy2d;
    }
    const Niels52x8 vniels{from_field_elements(ypx), from_field_elements(ymx),
                           from_field_elements(xy2d)};

    struct PointCase {
      const char* name;
      Projective52x8 vector_result;
      std::function<ProjectivePoint(int lane)> portable_result;
    };
    const PointCase cases[] = {
        {"double", to_projective(double_point(Projective52x8{vp.X, vp.Y, vp.Z})),
         [&](int lane) { return portable_projective(double_point(to_projective(p[lane]))); }},
        {"double->extended",
         [&] {
           const Extended52x8 e = to_extended(double_point(Projective52x8{vp.X, vp.Y, vp.Z}));
           return Projective52x8{e.X, e.Y, e.Z};
         }(),
         [&](int lane) { return portable_projective(double_point(to_projective(p[lane]))); }},
        {"add cached", to_projective(add(to_sum_form(vp), to_cached(to_sum_form(vq), d2), negate_mask)),
         [&](int lane) {
           const CachedPoint cq = to_cached(q[lane]);
           return portable_projective((negate_mask >> lane) & 1 ? sub(p[lane], cq)
                                                                : add(p[lane], cq));
         }},
        {"add niels", to_projective(add(to_sum_form(vp), vniels, negate_mask)),
         [&](int lane) {
           return portable_projective((negate_mask >> lane) & 1 ? sub(p[lane], niels[lane])
                                                                : add(p[lane], niels[lane]));
         }},
        {"negate",
         [&] {
           const Extended52x8 n = negate(vp);
           return Projective52x8{n.X, n.Y, n.Z};
         }(),
         [&](int lane) { return to_projective(to_extended(negate(to_affine(p[lane])))); }},
    };
    for (const PointCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::array<Bytes32, LANES> got =
          encodings_of(c.vector_result.X, c.vector_result.Y, c.vector_result.Z);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        EXPECT_EQ(got[lane], encoding_of(c.portable_result(lane)))
            << "round " << round << " lane " << lane;
      }
    }
    // The extended T of a doubling is consistent: T Z == X Y.
    const Extended52x8 e = to_extended(double_point(Projective52x8{vp.X, vp.Y, vp.Z}));
    EXPECT_EQ(vector_bytes(mul(e.T, e.Z)), vector_bytes(mul(e.X, e.Y)));
  }
}

TEST(Point52x8, LaneLoadsPickEachLanesEntry) {
  // Entry e of lane l has every limb of every coordinate equal to a value
  // unique to (entry, coordinate, limb, lane).
  auto tag = [](int entry, int coordinate, int limb, int lane) {
    return static_cast<std::uint64_t>(((entry * 4 + coordinate) * 5 + limb) * 8 + lane + 1);
  };
  // cached[l][e]: lane l of entry e, written by store_lanes from 8-lane form.
  static CachedLane cached[LANES][9];
  alignas(64) static std::uint64_t niels[129][NIELS_ROW_QWORDS];
  for (int e = 0; e < 9; ++e) {
    Cached52x8 entry;
    Fe52x8* coords[4] = {&entry.y_plus_x, &entry.y_minus_x, &entry.z2, &entry.t2d};
    for (int c = 0; c < 4; ++c) {
      LaneLimbs l;
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        for (int i = 0; i < 5; ++i) l[lane][i] = tag(e, c, i, static_cast<int>(lane));
      }
      *coords[c] = make_fe(l);
    }
    CachedLane* lanes[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = &cached[lane][e];
    store_lanes(entry, lanes);
  }
  for (int e = 0; e < 129; ++e) {
    for (int q = 0; q < NIELS_ROW_QWORDS; ++q) niels[e][q] = tag(e, q / 5, q % 5, 0);
  }
  // The layout itself: lane 3 of entry 5 holds its 20 limbs in order.
  for (int q = 0; q < 20; ++q) EXPECT_EQ(cached[3][5].limbs[q], tag(5, q / 5, q % 5, 3)) << q;
  const std::array<std::uint64_t, LANES> index_sets[] = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {8, 8, 0, 0, 3, 7, 1, 8}, {5, 5, 5, 5, 5, 5, 5, 5}};
  for (const auto& indices : index_sets) {
    const CachedLane* entries[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) entries[lane] = &cached[lane][indices[lane]];
    const Cached52x8 c = load_lanes(entries);
    const Fe52x8* coords[4] = {&c.y_plus_x, &c.y_minus_x, &c.z2, &c.t2d};
    for (int coord = 0; coord < 4; ++coord) {
      const LaneLimbs l = lanes_of(*coords[coord]);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        for (int i = 0; i < 5; ++i) {
          EXPECT_EQ(l[lane][i], tag(static_cast<int>(indices[lane]), coord, i, static_cast<int>(lane)));
        }
      }
    }
    // The niels table is shared by all lanes; scale the indices into 0..128.
    const std::uint64_t(*rows[LANES])[NIELS_ROW_QWORDS];
    for (std::size_t lane = 0; lane < LANES; ++lane) rows[lane] = &niels[indices[lane] * 16];
    const Niels52x8 n = load_lanes(rows);
    const Fe52x8* ncoords[3] = {&n.y_plus_x, &n.y_minus_x, &n.xy2d};
    for (int coord = 0; coord < 3; ++coord) {
      const LaneLimbs l = lanes_of(*ncoords[coord]);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        for (int i = 0; i < 5; ++i) {
          EXPECT_EQ(l[lane][i], tag(static_cast<int>(indices[lane] * 16), coord, i, 0));
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The kernel against the portable path (verification_kernel_cases.h).

struct Kernel {
  static constexpr std::size_t LANES = ifma::LANES;
  static constexpr std::size_t MAX_GROUPS_PER_CALL = ifma::MAX_GROUPS_PER_CALL;
  using Group = VerificationGroup;
  static void check(std::span<const Group> groups, std::span<std::uint8_t> verdicts) {
    check_verification_equations_x8(groups, verdicts);
  }
};

TEST(DoubleMulX8, RandomAndExtremeScalarsMatchPortable) {
  kernel_cases::random_and_extreme_scalars_match_portable<Kernel>();
}

TEST(DoubleMulX8, RealSignaturesVerifyAndFlippedRBytesFail) {
  kernel_cases::real_signatures_verify_and_flipped_r_bytes_fail<Kernel>();
}

TEST(DoubleMulX8, PartialLaneMasksMatchPortable) { kernel_cases::partial_lane_masks_match_portable<Kernel>(); }

TEST(DoubleMulX8, CctvSmallOrderMixedOrderAndNonCanonicalKeysMatchPortable) {
  kernel_cases::cctv_vectors_match_portable<Kernel>();
}

}  // namespace
}  // namespace torvel::ed25519::backend::ifma
