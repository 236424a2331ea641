// Unit tests of the AVX2 backend's arithmetic against the portable engine
// lane by lane: the radix-2^25.5 field operations (values and the output
// limb bounds their header comments state). Every test skips when the CPU
// lacks AVX2.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <vector>

#include "crypto/ed25519/backend/avx2/field.h"
#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/portable/field.h"
#include "crypto/ed25519/backend/shared/scalar.h"

namespace torvel::ed25519::backend::avx2 {
namespace {

using namespace portable;

#define SKIP_WITHOUT_AVX2()                                    \
  do {                                                         \
    if (!cpu_has_avx2()) GTEST_SKIP() << "CPU lacks AVX2";     \
  } while (0)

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
  SKIP_WITHOUT_AVX2();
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
  SKIP_WITHOUT_AVX2();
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
  SKIP_WITHOUT_AVX2();
  std::mt19937_64 rng(0x1a7e);
  const std::vector<LaneLimbs> inputs = inputs_within(TIGHT, rng);
  ASSERT_GE(inputs.size(), 18u);
  for (std::size_t count = 1; count <= 18; ++count) {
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
  SKIP_WITHOUT_AVX2();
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
  SKIP_WITHOUT_AVX2();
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

}  // namespace
}  // namespace torvel::ed25519::backend::avx2
