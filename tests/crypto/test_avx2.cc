// Unit tests of the AVX2 backend's arithmetic, each layer against the
// portable engine lane by lane: the radix-2^25.5 field operations (values and
// the output limb bounds their header comments state), the 4-lane group law
// and table loads, the verification kernel against double_mul_base_vartime +
// encode, the whole batch verification against the portable backend for
// every batch size and position, the fixed-base multiplication of signing
// against mul_base, and the register clearing of the scrub after it. Every
// test skips when the CPU lacks AVX2.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/avx2/field.h"
#include "crypto/ed25519/backend/avx2/point.h"
#include "crypto/ed25519/backend/avx2/scalar_mult.h"
#include "crypto/ed25519/backend/avx2/scrub.h"
#include "crypto/ed25519/backend/avx2/verify.h"
#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/backend/portable/verify.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/common/sha512.h"
#include "crypto/ed25519/batch.h"
#include "crypto/ed25519/ed25519.h"
#include "reference/edge_scalars.h"
#include "reference/hex.h"
#include "verification_kernel_cases.h"

namespace torvel::ed25519::backend::avx2 {
namespace {

using namespace arith;
using portable::mul_base;
using kernel_cases::encoding_of;
using kernel_cases::random_scalar;

using Limbs = std::array<std::uint64_t, LIMBS>;
using LaneLimbs = std::array<Limbs, LANES>;
using Bytes32 = std::array<std::uint8_t, 32>;

constexpr int width(int i) { return i % 2 == 0 ? 26 : 25; }
// Bit position of limb i: ceil(25.5 i).
constexpr int position(int i) { return 26 * ((i + 1) / 2) + 25 * (i / 2); }

// ---------------------------------------------------------------------------
// Conversions between the vector type and per-lane values.

Fe25x4 make_fe(const LaneLimbs& lanes) {
  alignas(32) std::uint64_t limbs[LIMBS][LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (int i = 0; i < LIMBS; ++i) limbs[i][lane] = lanes[lane][i];
  }
  Fe25x4 r;
  for (int i = 0; i < LIMBS; ++i) r.v[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(limbs[i]));
  return r;
}

LaneLimbs lanes_of(const Fe25x4Loose& a) {
  alignas(32) std::uint64_t limbs[LIMBS][LANES];
  for (int i = 0; i < LIMBS; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(limbs[i]), a.v[i]);
  LaneLimbs r;
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (int i = 0; i < LIMBS; ++i) r[lane][i] = limbs[i][lane];
  }
  return r;
}

// Reference model: the portable element for sum limbs[i] 2^position(i) (any
// limbs below 2^64), reduced through bytes so it shares no code with the
// vector conversions: the low 255 bits via from_bytes, the bits above times
// 19.
FieldElement portable_of(const Limbs& limbs) {
  std::array<std::uint8_t, 40> bytes{};
  for (int i = 0; i < LIMBS; ++i) {
    for (int bit = 0; bit < 64; ++bit) {
      if (((limbs[i] >> bit) & 1) == 0) continue;
      // Add 2^(position(i) + bit) with carry propagation.
      const int pos = position(i) + bit;
      unsigned carry = 1u << (pos % 8);
      for (int b = pos / 8; carry != 0 && b < 40; ++b) {
        const unsigned sum = bytes[b] + carry;
        bytes[b] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
      }
    }
  }
  std::uint64_t high = 0;  // value >> 255, below 2^40
  for (int b = 39; b >= 31; --b) high = (high << 8) | bytes[b];
  high >>= 7;
  Bytes32 low;
  std::copy(bytes.begin(), bytes.begin() + 32, low.begin());
  low[31] &= 0x7f;
  // 19 * high < 2^45: split over two limbs of the portable element.
  const std::uint64_t h19 = 19 * high;
  return carry(add(from_bytes(low), FieldElement{{h19 & FIELD_LIMB_MASK, h19 >> 51, 0, 0, 0}}));
}

Bytes32 canonical(const FieldElement& a) {
  Bytes32 out;
  to_bytes(a, out);
  return out;
}

std::array<Bytes32, LANES> vector_bytes(const Fe25x4Loose& a) {
  std::uint8_t out[LANES][32];
  to_bytes(a, out);
  std::array<Bytes32, LANES> r;
  for (std::size_t lane = 0; lane < LANES; ++lane) std::copy(out[lane], out[lane] + 32, r[lane].begin());
  return r;
}

// Limbs of k p + plus for small |plus| (below 19): p's limbs are 2^w - 1
// except limb 0, 2^26 - 19.
Limbs p_multiple_plus(std::uint64_t k, std::int64_t plus) {
  Limbs l;
  for (int i = 0; i < LIMBS; ++i) l[i] = k * ((std::uint64_t{1} << width(i)) - 1);
  l[0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(k * ((std::uint64_t{1} << 26) - 19)) + plus);
  return l;
}

// ---------------------------------------------------------------------------
// Inputs: random limbs below per-limb maxima plus boundary values.

struct LimbBound {
  Limbs max;  // limb i <= max[i]
};

// The bound whose limb i is below factor * 2^w_i / 4 + extra.
constexpr LimbBound scaled(std::uint64_t quarters, std::uint64_t extra) {
  LimbBound b{};
  for (int i = 0; i < LIMBS; ++i) b.max[i] = quarters * (std::uint64_t{1} << (width(i) - 2)) + extra - 1;
  return b;
}

constexpr std::uint64_t TWO18 = std::uint64_t{1} << 18;
constexpr LimbBound TIGHT = scaled(4, TWO18);
constexpr LimbBound LOOSE = scaled(13, 0);
constexpr LimbBound ADD_OUT = scaled(8, 2 * TWO18);
constexpr LimbBound SUB_OUT = scaled(12, TWO18);
constexpr LimbBound NEG_OUT = scaled(8, 0);
constexpr LimbBound BELOW_2_32 = [] {
  LimbBound b{};
  for (int i = 0; i < LIMBS; ++i) b.max[i] = 0xffffffff;
  return b;
}();
constexpr LimbBound CARRY_IN = [] {
  LimbBound b{};
  for (int i = 0; i < LIMBS; ++i) b.max[i] = ~std::uint64_t{0} - (std::uint64_t{1} << 40);
  return b;
}();
// What carry promises: limbs below 2^w_i, limb 1 below 2^25 + 2^18 and limb 5
// below 2^25 + 2^14.
constexpr LimbBound CARRIED = [] {
  LimbBound b = scaled(4, 0);
  b.max[1] += TWO18;
  b.max[5] += std::uint64_t{1} << 14;
  return b;
}();

bool within(const Limbs& l, const LimbBound& b) {
  for (int i = 0; i < LIMBS; ++i) {
    if (l[i] > b.max[i]) return false;
  }
  return true;
}

// Values within `bound`: those of 0, 1, p - 1, p, p + 1, 2^255 - 1 (= p +
// 18, every limb full), 2p - 1, 2p, 3p that fit it, every limb at its
// maximum, the maxima with limb 0 at 0, then random limbs (uniform and near
// the maxima), in groups of LANES.
std::vector<LaneLimbs> inputs_within(const LimbBound& bound, std::mt19937_64& rng) {
  std::vector<Limbs> values;
  for (const Limbs& l : {p_multiple_plus(0, 0), p_multiple_plus(0, 1), p_multiple_plus(1, -1), p_multiple_plus(1, 0),
                         p_multiple_plus(1, 1), p_multiple_plus(1, 18), p_multiple_plus(2, -1), p_multiple_plus(2, 0),
                         p_multiple_plus(3, 0)}) {
    if (within(l, bound)) values.push_back(l);
  }
  Limbs maxima = bound.max;
  values.push_back(maxima);
  maxima[0] = 0;
  values.push_back(maxima);
  for (int n = 0; n < 4 * 48; ++n) {
    Limbs l;
    for (int i = 0; i < LIMBS; ++i) {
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

// Garbage in the upper 32 bits of every limb: what mul and square must
// ignore.
Fe25x4 with_upper_garbage(const Fe25x4& a) {
  const __m256i garbage = _mm256_setr_epi64x(0xdead'beef'0000'0000, 0xffff'ffff'0000'0000,
                                             0x1234'5678'0000'0000, 0x8000'0001'0000'0000);
  Fe25x4 r;
  for (int i = 0; i < LIMBS; ++i) r.v[i] = _mm256_or_si256(a.v[i], garbage);
  return r;
}

// ---------------------------------------------------------------------------
// Field operations against the portable field.h.

// One operation: its input bounds, the vector code, the portable model of
// its value and the bound its header comment promises for the output.
struct FieldCase {
  const char* name;
  LimbBound in_a, in_b;
  std::function<Fe25x4Loose(const Fe25x4&, const Fe25x4&)> vector_op;
  std::function<FieldElement(const FieldElement&, const FieldElement&)> portable_op;
  LimbBound out;
};

std::vector<FieldCase> field_cases() {
  using FE = FieldElement;
  return {
      {"mul", LOOSE, LOOSE, [](const Fe25x4& a, const Fe25x4& b) { return mul(a, b); },
       [](const FE& a, const FE& b) { return mul(a, b); }, CARRIED},
      {"mul reads only the low 32 bits of each limb", LOOSE, LOOSE,
       [](const Fe25x4& a, const Fe25x4& b) { return mul(with_upper_garbage(a), with_upper_garbage(b)); },
       [](const FE& a, const FE& b) { return mul(a, b); }, CARRIED},
      {"square", LOOSE, TIGHT, [](const Fe25x4& a, const Fe25x4&) { return square(a); },
       [](const FE& a, const FE&) { return square(a); }, CARRIED},
      {"square reads only the low 32 bits of each limb", LOOSE, TIGHT,
       [](const Fe25x4& a, const Fe25x4&) { return square(with_upper_garbage(a)); },
       [](const FE& a, const FE&) { return square(a); }, CARRIED},
      {"square_times_two", LOOSE, TIGHT, [](const Fe25x4& a, const Fe25x4&) { return square_times_two(a); },
       [](const FE& a, const FE&) { return square_times_two(a); }, CARRIED},
      {"add", TIGHT, TIGHT, [](const Fe25x4& a, const Fe25x4& b) { return add(a, b); },
       [](const FE& a, const FE& b) { return carry(add(a, b)); }, ADD_OUT},
      {"sub", TIGHT, TIGHT, [](const Fe25x4& a, const Fe25x4& b) { return sub(a, b); },
       [](const FE& a, const FE& b) { return carry(sub(a, b)); }, SUB_OUT},
      {"neg", TIGHT, TIGHT, [](const Fe25x4& a, const Fe25x4&) { return neg(a); },
       [](const FE& a, const FE&) { return carry(neg(a)); }, NEG_OUT},
      {"carry", CARRY_IN, TIGHT, [](const Fe25x4& a, const Fe25x4&) { return carry(Fe25x4Loose(a)); },
       [](const FE& a, const FE&) { return a; }, CARRIED},
      {"invert", TIGHT, TIGHT,
       [](const Fe25x4& a, const Fe25x4&) {
         Fe25x4 inverse;
         invert_batch(std::span(&a, 1), std::span(&inverse, 1));
         return inverse;
       },
       [](const FE& a, const FE&) { return invert(a); }, CARRIED},
  };
}

// Every operation on boundary and random inputs within its input bounds:
// the value of each lane matches the portable field.h and its limbs meet the
// stated output bound. (Fe25x4 is only a carrier here: the loose-input cases
// put loose limbs into it, exactly the values their bounds allow.)
TEST(Field25x4, OperationsMatchPortableFieldPerLaneWithinStatedBounds) {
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
        EXPECT_EQ(canonical(portable_of(r[lane])), canonical(expected)) << "group " << g << " lane " << lane;
        EXPECT_TRUE(within(r[lane], c.out)) << "group " << g << " lane " << lane;
      }
    }
  }
}

// to_bytes is the canonical encoding for every input it accepts (limbs below
// 2^32, which includes p, p + 1, 2^255 - 1, 2p and 3p).
TEST(Field25x4, ToBytesIsCanonical) {
  std::mt19937_64 rng(0xb17e);
  for (const LaneLimbs& g : inputs_within(BELOW_2_32, rng)) {
    const std::array<Bytes32, LANES> bytes = vector_bytes(make_fe(g));
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      EXPECT_EQ(bytes[lane], canonical(portable_of(g[lane]))) << "lane " << lane;
    }
  }
}

// Batch inversion of several elements at once: every lane of every element
// inverted as the portable field.h does (0 and p give 0), whatever the count
// and wherever the zero lanes fall, so a zero in one element never spoils
// another.
TEST(Field25x4, InvertBatchInvertsEveryLaneOfEveryElement) {
  std::mt19937_64 rng(0x1a7e);
  const std::vector<LaneLimbs> inputs = inputs_within(TIGHT, rng);
  ASSERT_GE(inputs.size(), MAX_GROUPS_PER_CALL + 2);
  for (std::size_t count = 1; count <= MAX_GROUPS_PER_CALL + 2; ++count) {
    // A different window of the inputs for each count, with the first two
    // groups (whose lanes include 0, p and 2p) in its middle.
    const auto input = [&](std::size_t i) -> const LaneLimbs& {
      return inputs[i == count / 2 ? 0 : i == count / 2 + 1 ? 1 : (count + i) % inputs.size()];
    };
    std::vector<Fe25x4> elements, inverses(count);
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

TEST(Field25x4, SelectTakesTheMaskedLanesFromTheSecondOperand) {
  std::mt19937_64 rng(0x5e1);
  const std::vector<LaneLimbs> as = inputs_within(TIGHT, rng);
  const std::vector<LaneLimbs> bs = inputs_within(TIGHT, rng);
  for (unsigned mask = 0; mask < 16; ++mask) {
    const LaneLimbs got = lanes_of(select(lane_mask(mask), make_fe(as[1]), make_fe(bs[2])));
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      EXPECT_EQ(got[lane], ((mask >> lane) & 1) ? bs[2][lane] : as[1][lane]) << mask << " " << lane;
    }
  }
}

// Portable elements at their tight maxima, random ones, and the decodings of
// non-canonical encodings (values p .. 2^255 - 1, which from_bytes keeps
// unreduced) convert lane by lane to the same value; constants splat to
// every lane.
TEST(Field25x4, ConversionsAndConstantsMatchPortable) {
  std::mt19937_64 rng(0x77);
  const std::uint64_t portable_max = (std::uint64_t{1} << 51) + (1u << 18) - 1;
  std::vector<FieldElement> elements;
  for (int n = 0; n < 64; ++n) {
    FieldElement e;
    for (int i = 0; i < 5; ++i) e.v[i] = n < 4 ? portable_max : rng() % (portable_max + 1);
    elements.push_back(e);
  }
  for (int plus = 0; plus < 19; ++plus) {  // p + plus: every non-canonical encoding
    Bytes32 bytes;
    bytes.fill(0xff);
    bytes[0] = static_cast<std::uint8_t>(0xed + plus);
    bytes[31] = 0x7f;
    elements.push_back(from_bytes(bytes));
  }
  for (std::size_t start = 0; start < elements.size(); start += LANES) {
    FieldElement lanes[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = elements[(start + lane) % elements.size()];
    const Fe25x4 v = from_field_elements(lanes);
    const std::array<Bytes32, LANES> bytes = vector_bytes(v);
    const LaneLimbs limbs = lanes_of(v);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      EXPECT_EQ(bytes[lane], canonical(lanes[lane])) << "element " << start + lane;
      EXPECT_TRUE(within(limbs[lane], TIGHT)) << "element " << start + lane;
    }
  }
  const FieldElement constants[] = {field_constants::ZERO, field_constants::ONE, field_constants::D,
                                    field_constants::D2, field_constants::SQRT_M1};
  for (const FieldElement& c : constants) {
    const std::array<Bytes32, LANES> bytes = vector_bytes(splat(c));
    for (std::size_t lane = 0; lane < LANES; ++lane) EXPECT_EQ(bytes[lane], canonical(c));
  }
  EXPECT_EQ(vector_bytes(one())[3], canonical(field_constants::ONE));
  EXPECT_EQ(vector_bytes(zero())[2], canonical(field_constants::ZERO));
}

// ---------------------------------------------------------------------------
// Group law against the portable point.h.

// Per-lane encodings of a 4-lane point, through the vector inversion.
std::array<Bytes32, LANES> encodings_of(const Fe25x4& X, const Fe25x4& Y, const Fe25x4& Z) {
  Fe25x4 z_inv;
  invert_batch(std::span(&Z, 1), std::span(&z_inv, 1));
  const std::array<Bytes32, LANES> x = vector_bytes(mul(X, z_inv));
  std::array<Bytes32, LANES> y = vector_bytes(mul(Y, z_inv));
  for (std::size_t lane = 0; lane < LANES; ++lane) y[lane][31] |= static_cast<std::uint8_t>((x[lane][0] & 1) << 7);
  return y;
}

// Four points: random multiples of B, with the identity or the point of
// order 2 (0, -1) in one lane, by round.
std::array<ExtendedPoint, LANES> random_points(std::mt19937_64& rng, int round) {
  std::array<ExtendedPoint, LANES> points;
  for (std::size_t lane = 0; lane < LANES; ++lane) points[lane] = mul_base(random_scalar(rng));
  points[round % LANES] = round % 2 == 0 ? arith::identity_extended()
                                         : to_extended(AffinePoint{field_constants::ZERO,
                                                                   carry(neg(field_constants::ONE))});
  return points;
}

Fe25x4 gather_coordinate(const std::array<ExtendedPoint, LANES>& points, FieldElement ExtendedPoint::*coordinate) {
  FieldElement lanes[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = points[lane].*coordinate;
  return from_field_elements(lanes);
}

Extended25x4 to_vector(const std::array<ExtendedPoint, LANES>& points) {
  return Extended25x4{gather_coordinate(points, &ExtendedPoint::X), gather_coordinate(points, &ExtendedPoint::Y),
                      gather_coordinate(points, &ExtendedPoint::Z), gather_coordinate(points, &ExtendedPoint::T)};
}

TEST(Point25x4, DoublingAdditionAndNegationMatchPortable) {
  std::mt19937_64 rng(0x5eed);
  const Fe25x4 d2 = splat(field_constants::D2);
  for (int round = 0; round < 16; ++round) {
    const std::array<ExtendedPoint, LANES> p = random_points(rng, round);
    const std::array<ExtendedPoint, LANES> q = random_points(rng, round + 1);
    const Extended25x4 vp = to_vector(p);
    const Extended25x4 vq = to_vector(q);
    const unsigned negate_bits = static_cast<unsigned>(round);  // every mask once
    const __m256i negate_mask = lane_mask(negate_bits);

    // Niels operands from the affine forms of q.
    NielsPoint niels[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) niels[lane] = to_niels(to_affine(q[lane]));
    FieldElement ypx[LANES], ymx[LANES], xy2d[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      ypx[lane] = niels[lane].y_plus_x;
      ymx[lane] = niels[lane].y_minus_x;
      xy2d[lane] = niels[lane].xy2d;
    }
    const Niels25x4 vniels{from_field_elements(ypx), from_field_elements(ymx), from_field_elements(xy2d)};

    struct PointCase {
      const char* name;
      Projective25x4 vector_result;
      std::function<ProjectivePoint(std::size_t lane)> portable_result;
    };
    const auto doubled = [&](std::size_t lane) { return to_projective(double_point(to_projective(p[lane]))); };
    const PointCase cases[] = {
        {"double", to_projective(double_point(Projective25x4{vp.X, vp.Y, vp.Z})), doubled},
        {"double->extended",
         [&] {
           const Extended25x4 e = to_extended(double_point(Projective25x4{vp.X, vp.Y, vp.Z}));
           return Projective25x4{e.X, e.Y, e.Z};
         }(),
         doubled},
        {"double->sum form->cached + add",
         [&] {
           const Cached25x4 c = to_cached(to_sum_form(double_point(Projective25x4{vp.X, vp.Y, vp.Z})), d2);
           return to_projective(add(to_sum_form(vq), c, negate_mask));
         }(),
         [&](std::size_t lane) {
           const CachedPoint c = to_cached(to_extended(double_point(to_projective(p[lane]))));
           return to_projective((negate_bits >> lane) & 1 ? sub(q[lane], c) : add(q[lane], c));
         }},
        {"add cached", to_projective(add(to_sum_form(vp), to_cached(to_sum_form(vq), d2), negate_mask)),
         [&](std::size_t lane) {
           const CachedPoint cq = to_cached(q[lane]);
           return to_projective((negate_bits >> lane) & 1 ? sub(p[lane], cq) : add(p[lane], cq));
         }},
        {"add niels", to_projective(add(to_sum_form(vp), vniels, negate_mask)),
         [&](std::size_t lane) {
           return to_projective((negate_bits >> lane) & 1 ? sub(p[lane], niels[lane]) : add(p[lane], niels[lane]));
         }},
        {"negate",
         [&] {
           const Extended25x4 n = negate(vp);
           return Projective25x4{n.X, n.Y, n.Z};
         }(),
         [&](std::size_t lane) { return to_projective(to_extended(negate(to_affine(p[lane])))); }},
    };
    for (const PointCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::array<Bytes32, LANES> got = encodings_of(c.vector_result.X, c.vector_result.Y, c.vector_result.Z);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        EXPECT_EQ(got[lane], encoding_of(c.portable_result(lane))) << "round " << round << " lane " << lane;
      }
    }
    // The extended T of a doubling is consistent: T Z == X Y.
    const Extended25x4 e = to_extended(double_point(Projective25x4{vp.X, vp.Y, vp.Z}));
    EXPECT_EQ(vector_bytes(mul(e.T, e.Z)), vector_bytes(mul(e.X, e.Y)));
  }
}

TEST(Point25x4, LaneLoadsPickEachLanesEntry) {
  // Entry e of lane l has every limb of every coordinate equal to a value
  // unique to (entry, coordinate, limb, lane), below 2^32.
  auto tag = [](int entry, int coordinate, int limb, int lane) {
    return static_cast<std::uint64_t>(((entry * 4 + coordinate) * LIMBS + limb) * 4 + lane + 1) * 977;
  };
  // cached[l][e]: lane l of entry e, written by store_lanes from 4-lane form.
  static CachedLane cached[LANES][17];
  alignas(64) static std::uint32_t niels[129][NIELS_ROW_WORDS];
  for (int e = 0; e < 17; ++e) {
    Cached25x4 entry;
    Fe25x4Loose* coords[4] = {&entry.y_plus_x, &entry.y_minus_x, &entry.z2, &entry.t2d};
    for (int c = 0; c < 4; ++c) {
      LaneLimbs l;
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        for (int i = 0; i < LIMBS; ++i) l[lane][i] = tag(e, c, i, static_cast<int>(lane));
      }
      *coords[c] = make_fe(l);
    }
    CachedLane* lanes[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = &cached[lane][e];
    store_lanes(entry, lanes);
  }
  for (int e = 0; e < 129; ++e) {
    for (int q = 0; q < NIELS_ROW_WORDS; ++q) niels[e][q] = static_cast<std::uint32_t>(tag(e, q / LIMBS, q % LIMBS, 0));
  }
  // The layout itself: lane 3 of entry 5 holds its 40 limbs in order.
  for (int q = 0; q < 4 * LIMBS; ++q) EXPECT_EQ(cached[3][5].limbs[q], tag(5, q / LIMBS, q % LIMBS, 3)) << q;
  const std::array<std::uint64_t, LANES> index_sets[] = {{0, 1, 2, 3}, {16, 16, 0, 0}, {3, 7, 1, 16}, {5, 5, 5, 5}};
  for (const auto& indices : index_sets) {
    const CachedLane* entries[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) entries[lane] = &cached[lane][indices[lane]];
    const Cached25x4 c = load_lanes(entries);
    const Fe25x4Loose* coords[4] = {&c.y_plus_x, &c.y_minus_x, &c.z2, &c.t2d};
    for (int coord = 0; coord < 4; ++coord) {
      const LaneLimbs l = lanes_of(*coords[coord]);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        for (int i = 0; i < LIMBS; ++i) {
          EXPECT_EQ(l[lane][i], tag(static_cast<int>(indices[lane]), coord, i, static_cast<int>(lane)));
        }
      }
    }
    // The niels table is shared by all lanes; scale the indices into 0..128.
    const std::uint32_t(*rows[LANES])[NIELS_ROW_WORDS];
    for (std::size_t lane = 0; lane < LANES; ++lane) rows[lane] = &niels[indices[lane] * 8];
    const Niels25x4 n = load_lanes(rows);
    const Fe25x4Loose* ncoords[3] = {&n.y_plus_x, &n.y_minus_x, &n.xy2d};
    for (int coord = 0; coord < 3; ++coord) {
      const LaneLimbs l = lanes_of(*ncoords[coord]);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        for (int i = 0; i < LIMBS; ++i) EXPECT_EQ(l[lane][i], tag(static_cast<int>(indices[lane] * 8), coord, i, 0));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The kernel against the portable path (verification_kernel_cases.h).

struct Kernel {
  static constexpr std::size_t LANES = avx2::LANES;
  static constexpr std::size_t MAX_GROUPS_PER_CALL = avx2::MAX_GROUPS_PER_CALL;
  using Group = VerificationGroup;
  static void check(std::span<const Group> groups, std::span<std::uint8_t> verdicts) {
    check_verification_equations_x4(groups, verdicts);
  }
};

TEST(DoubleMulX4, RandomAndExtremeScalarsMatchPortable) {
  kernel_cases::random_and_extreme_scalars_match_portable<Kernel>();
}

TEST(DoubleMulX4, RealSignaturesVerifyAndFlippedRBytesFail) {
  kernel_cases::real_signatures_verify_and_flipped_r_bytes_fail<Kernel>();
}

TEST(DoubleMulX4, PartialLaneMasksMatchPortable) { kernel_cases::partial_lane_masks_match_portable<Kernel>(); }

TEST(DoubleMulX4, CctvSmallOrderMixedOrderAndNonCanonicalKeysMatchPortable) {
  kernel_cases::cctv_vectors_match_portable<Kernel>();
}

// ---------------------------------------------------------------------------
// The signing kernels: mul_base_x4 against mul_base, and the register
// clearing of the scrub after them (its stack half is tested with the IFMA
// one in test_batch_sign).

TEST(MulBaseX4, MatchesPortableForEdgeScalarsAtEveryLane) {
  const std::vector<reference::EdgeScalar> cases = reference::edge_scalars();
  const std::size_t n = cases.size();
  // Rotation `shift` puts case (lane + shift) % n into lane `lane`, so over
  // n rotations every case runs in every lane, next to different neighbours.
  for (std::size_t shift = 0; shift < n; ++shift) {
    std::uint8_t scalars[LANES][32];
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      const Bytes32& s = cases[(lane + shift) % n].value;
      std::copy(s.begin(), s.end(), scalars[lane]);
    }
    const Extended25x4 result = mul_base_x4(scalars);
    const LaneLimbs xs = lanes_of(result.X), ys = lanes_of(result.Y), zs = lanes_of(result.Z),
                    ts = lanes_of(result.T);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      const reference::EdgeScalar& c = cases[(lane + shift) % n];
      SCOPED_TRACE(std::string(c.name) + " " + reference::to_hex(c.value) + " in lane " + std::to_string(lane));
      const ExtendedPoint got{portable_of(xs[lane]), portable_of(ys[lane]), portable_of(zs[lane]),
                              portable_of(ts[lane])};
      const ExtendedPoint want = mul_base(c.value);
      EXPECT_EQ(encoding_of(to_projective(got)), encoding_of(to_projective(want)));
      // T is consistent: T Z = X Y.
      EXPECT_EQ(canonical(mul(got.T, got.Z)), canonical(mul(got.X, got.Y)));
    }
  }
}

// Sets ymm0 and ymm15 to all ones, optionally scrubs, and reads back their
// low 128 bits (the compiler may put a vzeroupper before the read, which
// clears the upper halves anyway; the low halves survive it).
[[gnu::noinline]] std::array<std::uint64_t, 4> xmm0_and_15_after(bool scrub) {
  asm volatile(
      "vpcmpeqd %%ymm0, %%ymm0, %%ymm0\n\t"
      "vpcmpeqd %%ymm15, %%ymm15, %%ymm15" ::: "xmm0", "xmm15");
  if (scrub) scrub_after_secret_kernels();
  alignas(16) std::array<std::uint64_t, 4> words;
  asm volatile(
      "vmovdqu %%xmm0, %0\n\t"
      "vmovdqu %%xmm15, %1"
      : "=m"(*reinterpret_cast<std::uint64_t(*)[2]>(words.data())),
        "=m"(*reinterpret_cast<std::uint64_t(*)[2]>(words.data() + 2)));
  return words;
}

TEST(Scrub, ZeroesTheVectorRegisters) {
  const std::array<std::uint64_t, 4> control = xmm0_and_15_after(false);
  EXPECT_TRUE(std::all_of(control.begin(), control.end(), [](std::uint64_t w) { return w == ~0ull; }))
      << "control: the probe must read the registers back";
  const std::array<std::uint64_t, 4> scrubbed = xmm0_and_15_after(true);
  EXPECT_TRUE(std::all_of(scrubbed.begin(), scrubbed.end(), [](std::uint64_t w) { return w == 0; }));
}

// ---------------------------------------------------------------------------
// The whole batch verification (hashing, reduction, S check, groups).

// Batches of every size from 1 to 70 (full and partial groups, one and
// several kernel calls) of honest signatures with one spoiled request moving
// through every position: R changed, S + L, S = L, or the message changed,
// by position. Every verdict equals the portable backend's.
TEST(VerifyBatchAvx2, EverySizeAndPositionMatchesPortable) {
  std::mt19937_64 rng(0xba7c);
  struct Signed {
    PublicKey key;
    std::vector<std::uint8_t> message;
    Signature signature;
  };
  std::vector<Signed> pool;
  for (int i = 0; i < 12; ++i) {
    std::array<std::uint8_t, 32> secret;
    for (auto& b : secret) b = static_cast<std::uint8_t>(rng());
    const SigningKey signing = std::get<SigningKey>(SigningKey::from_secret(secret));
    std::vector<std::uint8_t> message(static_cast<std::size_t>(i) * 23);  // 0 to 253 bytes
    for (auto& b : message) b = static_cast<std::uint8_t>(rng());
    pool.push_back({signing.public_key(), message, std::get<Signature>(signing.sign(message))});
  }
  const Bytes32 order = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  for (std::size_t size = 1; size <= 70; ++size) {
    for (std::size_t spoiled = 0; spoiled < size; spoiled += size > 20 ? 7 : 1) {
      std::vector<Signed> batch;
      for (std::size_t i = 0; i < size; ++i) batch.push_back(pool[(i + size) % pool.size()]);
      Signed& bad = batch[spoiled];
      switch ((size + spoiled) % 4) {
        case 0: bad.signature[3] ^= 0x10; break;
        case 1: {  // S + L
          unsigned carry = 0;
          for (std::size_t b = 0; b < 32; ++b) {
            const unsigned sum = bad.signature[32 + b] + order[b] + carry;
            bad.signature[32 + b] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
          }
          break;
        }
        case 2: std::copy(order.begin(), order.end(), bad.signature.begin() + 32); break;
        default: bad.message.push_back(1); break;
      }
      std::vector<VerifyRequest> requests;
      for (const Signed& s : batch) requests.push_back(verify_request(s.key, s.message, s.signature));
      const std::unique_ptr<bool[]> got(new bool[size]), expected(new bool[size]);
      verify_in_4_lanes(requests, std::span(got.get(), size));
      portable::verify_each(requests, std::span(expected.get(), size));
      for (std::size_t i = 0; i < size; ++i) {
        EXPECT_EQ(got[i], expected[i]) << "size " << size << " spoiled " << spoiled << " at " << i;
        EXPECT_EQ(expected[i], i != spoiled) << "size " << size << " spoiled " << spoiled << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace torvel::ed25519::backend::avx2
