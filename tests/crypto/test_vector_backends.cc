// Unit tests of the vector backends' arithmetic, each layer against the
// portable engine lane by lane, written once and run on each backend (typed
// suites over Avx2Lanes, four lanes of ten radix-2^25.5 limbs, and
// IfmaLanes, eight lanes of five radix-2^52 limbs): the field operations
// (values and the output limb bounds their headers state, as bounds25 and
// bounds52),
// to_bytes, batch inversion, select, the conversions and constants; the
// group law and the per-lane table loads; the verification kernel against
// double_mul_base_vartime + encode (verification_kernel_cases.h); the
// fixed-base multiplication of signing against mul_base; the whole batch
// verification against the portable backend for every batch size and
// position; the register clearing of the scrub run after the secret
// kernels (both stack scrubs are tested in test_batch_sign).
//
// This file is built without vector flags, so that GoogleTest's start-up
// code runs on any x86-64 CPU: the vector code is behind vector_kernels.h,
// in one flagged adapter per backend, and every case skips, before calling
// it, when the CPU cannot run its backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/avx2/verify.h"
#include "crypto/ed25519/backend/ifma/verify.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/backend/portable/verify.h"
#include "crypto/ed25519/batch.h"
#include "crypto/ed25519/ed25519.h"
#include "crypto/ed25519/engine.h"
#include "reference/edge_scalars.h"
#include "reference/hex.h"
#include "stated_bounds.h"
#include "vector_kernels.h"
#include "verification_kernel_cases.h"

// Outside namespaces avx2 and ifma, whose functions check_vector_code.sh
// accepts vector instructions in: only the adapters' functions may have any.
namespace torvel::ed25519::backend {
namespace {

using namespace arith;
using kernel_cases::encoding_of;
using kernel_cases::random_scalar;
using portable::mul_base;

using Bytes32 = std::array<std::uint8_t, 32>;

template <int LIMBS>
using Limbs = std::array<std::uint64_t, LIMBS>;

// One field operation: its input bounds, the portable model of its value,
// and the bound its header states for the output, lower limb bounds
// included where it states them. Its vector code is the adapter's field
// operation of the same name.
template <int LIMBS>
struct FieldCase {
  const char* name;
  LimbBounds<LIMBS> in_a, in_b;
  FieldElement (*portable)(const FieldElement& a, const FieldElement& b);
  LimbBounds<LIMBS> out;
};

// The first statement of every case: none of the backend's code runs before
// it.
#define SKIP_UNLESS_SUPPORTED(backend)                                                   \
  do {                                                                                   \
    if (!supported(backend))                                                             \
      GTEST_SKIP() << "this CPU cannot run the " << backend_name(backend) << " backend"; \
  } while (0)

// ---------------------------------------------------------------------------
// The backends: what differs between them, the rest of the file is common.
// Each names its adapter (vector_kernels.h) and batch verification, and
// holds its limb layout: the position of limb i, the limbs of k p + plus,
// the limb bounds its field.h states, and its field operations' cases.
// This file cannot include the vector field.h headers (they need vector
// flags); it takes bounds25 and bounds52 from their flag-free field_bounds.h
// headers, through stated_bounds.h.

// AVX2: ten limbs in radix 2^25.5, alternately 26 and 25 bits wide.
namespace radix25 = bounds::stated::avx2;

struct Avx2Lanes {
  static constexpr Backend BACKEND = Backend::avx2;
  using Kernels = vector_tests::LaneKernels<vector_tests::Avx2Shape>;
  static constexpr std::size_t LANES = Kernels::LANES;
  static constexpr int LIMBS = radix25::LIMBS;

  static const Kernels& kernels() { return avx2::test_kernels::lane_kernels(); }
  static void verify(std::span<const VerifyRequest> requests, std::span<bool> results) {
    avx2::verify_in_4_lanes(requests, results);
  }

  // Bit position of limb i: ceil(25.5 i).
  static constexpr int position(int i) { return 26 * ((i + 1) / 2) + 25 * (i / 2); }

  // Limbs of k p + plus for small |plus| (below 19): p's limbs are 2^w - 1
  // except limb 0, 2^26 - 19.
  static Limbs<LIMBS> p_multiple_plus(std::uint64_t k, std::int64_t plus) {
    Limbs<LIMBS> l;
    for (int i = 0; i < LIMBS; ++i) l[i] = k * ((std::uint64_t{1} << radix25::WIDTH[i]) - 1);
    l[0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(k * ((std::uint64_t{1} << 26) - 19)) + plus);
    return l;
  }

  static constexpr radix25::Bounds TIGHT = radix25::TIGHT;
  static constexpr radix25::Bounds CARRIED = radix25::CARRIED;
  // to_bytes takes limbs below 2^32, which includes p, p + 1, 2^255 - 1, 2p
  // and 3p.
  static constexpr radix25::Bounds TO_BYTES_IN = radix25::TO_BYTES_INPUT;
  // from_field_elements gives tight limbs.
  static constexpr radix25::Bounds CONVERTED = radix25::TIGHT;
  // Entries per lane of the cached table the lane-load case fills: the
  // kernel's table of 0..16 multiples.
  static constexpr int CACHED_ENTRIES = 17;

  static std::vector<FieldCase<LIMBS>> field_cases() {
    using namespace radix25;
    using FE = FieldElement;
    return {
        {"mul", LOOSE, LOOSE, [](const FE& a, const FE& b) { return mul(a, b); }, CARRIED},
        {"mul reads only the low 32 bits of each limb", LOOSE, LOOSE,
         [](const FE& a, const FE& b) { return mul(a, b); }, CARRIED},
        {"square", LOOSE, TIGHT, [](const FE& a, const FE&) { return square(a); }, CARRIED},
        {"square reads only the low 32 bits of each limb", LOOSE, TIGHT,
         [](const FE& a, const FE&) { return square(a); }, CARRIED},
        {"square_times_two", LOOSE, TIGHT, [](const FE& a, const FE&) { return square_times_two(a); },
         CARRIED},
        {"add", TIGHT, TIGHT, [](const FE& a, const FE& b) { return carry(add(a, b)); }, SUM},
        {"sub", TIGHT, TIGHT, [](const FE& a, const FE& b) { return carry(sub(a, b)); }, DIFFERENCE},
        {"neg", TIGHT, TIGHT, [](const FE& a, const FE&) { return carry(neg(a)); }, NEGATION},
        {"carry", CARRY_INPUT, TIGHT, [](const FE& a, const FE&) { return a; }, CARRIED},
        {"invert", TIGHT, TIGHT, [](const FE& a, const FE&) { return invert(a); }, CARRIED},
    };
  }
};

// AVX-512 IFMA: five limbs in radix 2^52: bounds52's bounds, and those its
// cases put together from them.
namespace radix52 {

using namespace bounds::stated::ifma;

constexpr int LIMBS = 5;
constexpr std::uint64_t TWO52 = std::uint64_t{1} << 52;

// Every limb i below below_of_limb(i).
template <class BelowOfLimb>
constexpr Bounds every_limb(BelowOfLimb below_of_limb) {
  Bounds b{};
  for (int i = 0; i < LIMBS; ++i) b.below[i] = below_of_limb(i);
  return b;
}

// sub of a tight minuend: the minuend plus 64p (SUB_BIAS).
constexpr Bounds TIGHT_DIFFERENCE = every_limb([](int i) { return TIGHT.below[i] + SUB_BIAS[i]; });
// add of two tight values.
constexpr Bounds TIGHT_SUM = every_limb([](int i) { return 2 * TIGHT.below[i] - 1; });
// sub_biased's result: limbs not above its biased minuend's.
constexpr Bounds BIASED_SQUARE_MINUS = every_limb([](int i) { return BIASED_SQUARE.below[i]; });
constexpr Bounds BIASED_DOUBLE_SQUARE_MINUS = every_limb([](int i) { return BIASED_DOUBLE_SQUARE.below[i]; });

}  // namespace radix52

struct IfmaLanes {
  static constexpr Backend BACKEND = Backend::avx512_ifma;
  using Kernels = vector_tests::LaneKernels<vector_tests::IfmaShape>;
  static constexpr std::size_t LANES = Kernels::LANES;
  static constexpr int LIMBS = radix52::LIMBS;

  static const Kernels& kernels() { return ifma::test_kernels::lane_kernels(); }
  static void verify(std::span<const VerifyRequest> requests, std::span<bool> results) {
    ifma::verify_in_8_lanes(requests, results);
  }

  static constexpr int position(int i) { return 52 * i; }

  // Limbs of k p + plus for k >= 1 and small |plus| (below 19): limbs 0..3
  // hold the low 208 bits (limb 0 2^52 - 19 k + plus, the others 2^52 - 1),
  // limb 4 the rest, k 2^47 - 1.
  static Limbs<LIMBS> p_multiple_plus(std::uint64_t k, std::int64_t plus) {
    using radix52::TWO52;
    return {static_cast<std::uint64_t>(static_cast<std::int64_t>(TWO52 - 19 * k) + plus), TWO52 - 1,
            TWO52 - 1, TWO52 - 1, (k << 47) - 1};
  }

  static constexpr radix52::Bounds TIGHT = radix52::TIGHT;
  static constexpr radix52::Bounds CARRIED = radix52::CARRIED;
  // to_bytes takes limb 4 below 2^48, which includes p, p + 1, 2p - 1 and
  // 2p.
  static constexpr radix52::Bounds TO_BYTES_IN = radix52::TO_BYTES_INPUT;
  // from_field_elements gives limb 4 below 2^47 + 2^15.
  static constexpr radix52::Bounds CONVERTED = radix52::REPACKED;
  // Entries per lane of the cached table the lane-load case fills.
  static constexpr int CACHED_ENTRIES = 9;

  static std::vector<FieldCase<LIMBS>> field_cases() {
    using namespace radix52;
    using FE = FieldElement;
    return {
        {"mul", TIGHT, TIGHT, [](const FE& a, const FE& b) { return mul(a, b); }, CARRIED},
        {"mul_lazy", TIGHT, TIGHT, [](const FE& a, const FE& b) { return mul(a, b); }, LAZY_PRODUCT},
        {"square", TIGHT, TIGHT, [](const FE& a, const FE&) { return square(a); }, CARRIED},
        {"square_lazy", TIGHT, TIGHT, [](const FE& a, const FE&) { return square(a); }, LAZY_SQUARE},
        {"square_lazy_biased", TIGHT, TIGHT, [](const FE& a, const FE&) { return square(a); }, BIASED_SQUARE},
        {"square_times_two_lazy_biased", TIGHT, TIGHT,
         [](const FE& a, const FE&) { return square_times_two(a); }, BIASED_DOUBLE_SQUARE},
        {"sub_biased of a biased square and a lazy square", TIGHT, TIGHT,
         [](const FE& a, const FE& b) { return carry(sub(square(a), square(b))); }, BIASED_SQUARE_MINUS},
        {"sub_biased of a doubled biased square and a tight value", TIGHT, TIGHT,
         [](const FE& a, const FE& b) { return carry(sub(square_times_two(a), b)); }, BIASED_DOUBLE_SQUARE_MINUS},
        {"add", TIGHT, TIGHT, [](const FE& a, const FE& b) { return carry(add(a, b)); }, TIGHT_SUM},
        {"sub", TIGHT, TIGHT, [](const FE& a, const FE& b) { return carry(sub(a, b)); }, TIGHT_DIFFERENCE},
        {"sub_wide of lazy values", WIDE_OPERAND, WIDE_OPERAND,
         [](const FE& a, const FE& b) { return carry(sub(a, b)); }, WIDE_DIFFERENCE},
        {"neg", TIGHT, TIGHT, [](const FE& a, const FE&) { return carry(neg(a)); }, NEGATION},
        {"carry", LOOSE, TIGHT, [](const FE& a, const FE&) { return a; }, CARRIED},
        {"invert", TIGHT, TIGHT, [](const FE& a, const FE&) { return invert(a); }, CARRIED},
    };
  }
};

// The instances are numbered (VectorField/0 is AVX2, VectorField/1 IFMA),
// which CMake's test discovery names after their type parameter.
using VectorBackends = testing::Types<Avx2Lanes, IfmaLanes>;

// ---------------------------------------------------------------------------
// Per-lane values and the vector form.

template <class P>
using Fe = typename P::Kernels::Fe;
template <class P>
using LaneLimbs = std::array<Limbs<P::LIMBS>, P::LANES>;
template <class P>
using LaneBytes = std::array<Bytes32, P::LANES>;

template <class P>
Fe<P> fe_of(const LaneLimbs<P>& lanes) {
  Fe<P> r;
  for (std::size_t lane = 0; lane < P::LANES; ++lane) {
    for (int i = 0; i < P::LIMBS; ++i) r.limbs[i][lane] = lanes[lane][i];
  }
  return r;
}

template <class P>
LaneLimbs<P> lanes_of(const Fe<P>& a) {
  LaneLimbs<P> r;
  for (std::size_t lane = 0; lane < P::LANES; ++lane) {
    for (int i = 0; i < P::LIMBS; ++i) r[lane][i] = a.limbs[i][lane];
  }
  return r;
}

// Reference model: the portable element for sum limbs[i] 2^position(i) (any
// limbs below 2^64), reduced through bytes so it shares no code with the
// vector conversions: the low 255 bits via from_bytes, the bits above times
// 19.
template <class P>
FieldElement portable_of(const Limbs<P::LIMBS>& limbs) {
  std::array<std::uint8_t, 40> bytes{};
  for (int i = 0; i < P::LIMBS; ++i) {
    for (int bit = 0; bit < 64; ++bit) {
      if (((limbs[i] >> bit) & 1) == 0) continue;
      // Add 2^(position(i) + bit) with carry propagation.
      const int pos = P::position(i) + bit;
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

template <class P>
LaneBytes<P> vector_bytes(const Fe<P>& a) {
  std::uint8_t out[P::LANES][32];
  P::kernels().to_bytes(a, out);
  LaneBytes<P> r;
  for (std::size_t lane = 0; lane < P::LANES; ++lane) std::copy(out[lane], out[lane] + 32, r[lane].begin());
  return r;
}

// ---------------------------------------------------------------------------
// Inputs: random limbs below per-limb maxima plus boundary values.

template <int LIMBS>
bool within(const std::type_identity_t<Limbs<LIMBS>>& l, const LimbBounds<LIMBS>& b) {
  for (int i = 0; i < LIMBS; ++i) {
    if (l[i] < b.at_least[i] || l[i] >= b.below[i]) return false;
  }
  return true;
}

// Values within `bound`: those of 0, 1, p - 1, p, p + 1, 2^255 - 1 (= p +
// 18, every limb full), 2p - 1, 2p, 3p that fit it, every limb at its
// maximum, the maxima with limb 0 at its minimum, then random limbs
// (uniform and near the maxima), in groups of LANES.
template <class P>
std::vector<LaneLimbs<P>> inputs_within(const LimbBounds<P::LIMBS>& bound, std::mt19937_64& rng) {
  std::vector<Limbs<P::LIMBS>> values;
  for (const Limbs<P::LIMBS>& l :
       {Limbs<P::LIMBS>{0}, Limbs<P::LIMBS>{1}, P::p_multiple_plus(1, -1), P::p_multiple_plus(1, 0),
        P::p_multiple_plus(1, 1), P::p_multiple_plus(1, 18), P::p_multiple_plus(2, -1),
        P::p_multiple_plus(2, 0), P::p_multiple_plus(3, 0)}) {
    if (within(l, bound)) values.push_back(l);
  }
  Limbs<P::LIMBS> maxima;
  for (int i = 0; i < P::LIMBS; ++i) maxima[i] = bound.below[i] - 1;
  values.push_back(maxima);
  maxima[0] = bound.at_least[0];
  values.push_back(maxima);
  for (int n = 0; n < 192; ++n) {
    Limbs<P::LIMBS> l;
    for (int i = 0; i < P::LIMBS; ++i) {
      const std::uint64_t r = rng();
      l[i] = n % 3 == 0 ? bound.below[i] - 1 - r % 4096 : bound.at_least[i] + r % (bound.below[i] - bound.at_least[i]);
    }
    values.push_back(l);
  }
  std::vector<LaneLimbs<P>> groups;
  for (std::size_t start = 0; start < values.size(); start += P::LANES) {
    LaneLimbs<P> g;
    for (std::size_t lane = 0; lane < P::LANES; ++lane) g[lane] = values[(start + lane) % values.size()];
    groups.push_back(g);
  }
  return groups;
}

// ---------------------------------------------------------------------------
// Field operations against the portable field.h.

template <class P>
class VectorField : public testing::Test {};
TYPED_TEST_SUITE(VectorField, VectorBackends);

// Every operation on boundary and random inputs within its input bounds:
// the value of each lane matches the portable field.h, its limbs meet the
// stated output bound, and the stated lower bound where there is one. (The
// adapters load the limbs into the backend's tight type, only a carrier
// here: the loose-input cases put loose limbs into it, exactly the values
// their bounds allow.) Every operation of the adapter has its case.
TYPED_TEST(VectorField, OperationsMatchPortableFieldPerLaneWithinStatedBounds) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  using P = TypeParam;
  const auto& kernels = P::kernels();
  const std::span operations(kernels.field_operations, kernels.field_operation_count);
  const auto cases = P::field_cases();
  ASSERT_EQ(operations.size(), cases.size());
  std::mt19937_64 rng(0x1f3a);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto operation = std::find_if(operations.begin(), operations.end(),
                                        [&](const auto& o) { return std::string_view(o.name) == c.name; });
    ASSERT_NE(operation, operations.end()) << "the adapter has no operation of this name";
    const std::vector<LaneLimbs<P>> as = inputs_within<P>(c.in_a, rng);
    const std::vector<LaneLimbs<P>> bs = inputs_within<P>(c.in_b, rng);
    for (std::size_t g = 0; g < as.size(); ++g) {
      // b runs in reverse so every a meets a different b.
      const LaneLimbs<P>& a = as[g];
      const LaneLimbs<P>& b = bs[bs.size() - 1 - g % bs.size()];
      const LaneLimbs<P> r = lanes_of<P>(operation->run(fe_of<P>(a), fe_of<P>(b)));
      for (std::size_t lane = 0; lane < P::LANES; ++lane) {
        const FieldElement expected = c.portable(portable_of<P>(a[lane]), portable_of<P>(b[lane]));
        EXPECT_EQ(canonical(portable_of<P>(r[lane])), canonical(expected))
            << "group " << g << " lane " << lane;
        EXPECT_TRUE(within(r[lane], c.out)) << "group " << g << " lane " << lane;
      }
    }
  }
}

// to_bytes is the canonical encoding for every input it accepts.
TYPED_TEST(VectorField, ToBytesIsCanonical) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  using P = TypeParam;
  std::mt19937_64 rng(0xb17e);
  for (const LaneLimbs<P>& g : inputs_within<P>(P::TO_BYTES_IN, rng)) {
    const LaneBytes<P> bytes = vector_bytes<P>(fe_of<P>(g));
    for (std::size_t lane = 0; lane < P::LANES; ++lane) {
      EXPECT_EQ(bytes[lane], canonical(portable_of<P>(g[lane]))) << "lane " << lane;
    }
  }
}

// Batch inversion of several elements at once: every lane of every element
// inverted as the portable field.h does (0 and p give 0), whatever the count
// (up to a few more than a kernel call's groups) and wherever the zero lanes
// fall, so a zero in one element never spoils another.
TYPED_TEST(VectorField, InvertBatchInvertsEveryLaneOfEveryElement) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  using P = TypeParam;
  constexpr std::size_t MAX_COUNT = P::Kernels::MAX_GROUPS_PER_CALL + 4;
  static_assert(MAX_COUNT <= P::Kernels::MAX_INVERT_COUNT);
  std::mt19937_64 rng(0x1a7e);
  const std::vector<LaneLimbs<P>> inputs = inputs_within<P>(P::TIGHT, rng);
  ASSERT_GE(inputs.size(), MAX_COUNT);
  for (std::size_t count = 1; count <= MAX_COUNT; ++count) {
    // A different window of the inputs for each count, with the first two
    // groups (whose lanes include 0 and p) in its middle.
    const auto input = [&](std::size_t i) -> const LaneLimbs<P>& {
      return inputs[i == count / 2 ? 0 : i == count / 2 + 1 ? 1 : (count + i) % inputs.size()];
    };
    std::vector<Fe<P>> elements, inverses(count);
    for (std::size_t i = 0; i < count; ++i) elements.push_back(fe_of<P>(input(i)));
    P::kernels().invert_batch(elements.data(), inverses.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const LaneLimbs<P>& a = input(i);
      const LaneLimbs<P> r = lanes_of<P>(inverses[i]);
      for (std::size_t lane = 0; lane < P::LANES; ++lane) {
        EXPECT_EQ(canonical(portable_of<P>(r[lane])), canonical(invert(portable_of<P>(a[lane]))))
            << "count " << count << " element " << i << " lane " << lane;
        EXPECT_TRUE(within(r[lane], P::CARRIED));
      }
    }
  }
}

// Every lane mask.
TYPED_TEST(VectorField, SelectTakesTheMaskedLanesFromTheSecondOperand) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  using P = TypeParam;
  std::mt19937_64 rng(0x5e1);
  const std::vector<LaneLimbs<P>> as = inputs_within<P>(P::TIGHT, rng);
  const std::vector<LaneLimbs<P>> bs = inputs_within<P>(P::TIGHT, rng);
  for (unsigned mask = 0; mask < (1u << P::LANES); ++mask) {
    const LaneLimbs<P> got = lanes_of<P>(P::kernels().select(mask, fe_of<P>(as[1]), fe_of<P>(bs[2])));
    for (std::size_t lane = 0; lane < P::LANES; ++lane) {
      EXPECT_EQ(got[lane], ((mask >> lane) & 1) ? bs[2][lane] : as[1][lane]) << mask << " " << lane;
    }
  }
}

// Portable elements at their tight maxima (a whole group, then lane 0 of
// every group), random ones, and the decodings of non-canonical encodings
// (values p .. 2^255 - 1, which from_bytes keeps unreduced) convert lane by
// lane to the same value, within the stated bound; constants splat to every
// lane, and zero and one are themselves in every lane.
TYPED_TEST(VectorField, ConversionsAndConstantsMatchPortable) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  using P = TypeParam;
  const auto& kernels = P::kernels();
  std::mt19937_64 rng(0x77);
  std::vector<FieldElement> elements;
  for (std::size_t n = 0; n < 16 * P::LANES; ++n) {
    const bool at_max = n < P::LANES || n % P::LANES == 0;
    FieldElement e;
    for (int i = 0; i < 5; ++i) {
      const std::uint64_t portable_max = bounds51::TIGHT.below[i] - 1;
      e.v[i] = at_max ? portable_max : rng() % (portable_max + 1);
    }
    elements.push_back(e);
  }
  for (int plus = 0; plus < 19; ++plus) {  // p + plus: every non-canonical encoding
    Bytes32 bytes;
    bytes.fill(0xff);
    bytes[0] = static_cast<std::uint8_t>(0xed + plus);
    bytes[31] = 0x7f;
    elements.push_back(from_bytes(bytes));
  }
  for (std::size_t start = 0; start < elements.size(); start += P::LANES) {
    FieldElement lanes[P::LANES];
    for (std::size_t lane = 0; lane < P::LANES; ++lane) {
      lanes[lane] = elements[(start + lane) % elements.size()];
    }
    const Fe<P> v = kernels.from_field_elements(lanes);
    const LaneBytes<P> bytes = vector_bytes<P>(v);
    const LaneLimbs<P> limbs = lanes_of<P>(v);
    for (std::size_t lane = 0; lane < P::LANES; ++lane) {
      EXPECT_EQ(bytes[lane], canonical(lanes[lane])) << "element " << start + lane;
      EXPECT_TRUE(within(limbs[lane], P::CONVERTED)) << "element " << start + lane;
    }
  }
  const FieldElement constants[] = {field_constants::ZERO, field_constants::ONE, field_constants::D,
                                    field_constants::D2, field_constants::SQRT_M1};
  for (const FieldElement& c : constants) {
    const LaneBytes<P> bytes = vector_bytes<P>(kernels.splat(c));
    for (std::size_t lane = 0; lane < P::LANES; ++lane) EXPECT_EQ(bytes[lane], canonical(c));
  }
  const LaneBytes<P> ones = vector_bytes<P>(kernels.one()), zeros = vector_bytes<P>(kernels.zero());
  for (std::size_t lane = 0; lane < P::LANES; ++lane) {
    EXPECT_EQ(ones[lane], canonical(field_constants::ONE)) << "lane " << lane;
    EXPECT_EQ(zeros[lane], canonical(field_constants::ZERO)) << "lane " << lane;
  }
}

// ---------------------------------------------------------------------------
// Group law against the portable point.h.

template <class P>
class VectorPoint : public testing::Test {};
TYPED_TEST_SUITE(VectorPoint, VectorBackends);

template <class P>
using Points = std::array<ExtendedPoint, P::LANES>;

// Per-lane encodings of a vector point, through the vector inversion.
template <class P>
LaneBytes<P> encodings_of(const Fe<P>& X, const Fe<P>& Y, const Fe<P>& Z) {
  const auto& kernels = P::kernels();
  Fe<P> z_inv;
  kernels.invert_batch(&Z, &z_inv, 1);
  const LaneBytes<P> x = vector_bytes<P>(kernels.mul(X, z_inv));
  LaneBytes<P> y = vector_bytes<P>(kernels.mul(Y, z_inv));
  for (std::size_t lane = 0; lane < P::LANES; ++lane) {
    y[lane][31] |= static_cast<std::uint8_t>((x[lane][0] & 1) << 7);
  }
  return y;
}

// Random multiples of B with, in lane `special_lane`, the identity (kind 0)
// or the point of order 2 (0, -1) (kind 1).
template <class P>
Points<P> random_points(std::mt19937_64& rng, std::size_t special_lane, int kind) {
  Points<P> points;
  for (std::size_t lane = 0; lane < P::LANES; ++lane) points[lane] = mul_base(random_scalar(rng));
  points[special_lane] =
      kind == 0 ? arith::identity_extended()
                : to_extended(AffinePoint{field_constants::ZERO, carry(neg(field_constants::ONE))});
  return points;
}

template <class P>
Fe<P> gather_coordinate(const Points<P>& points, FieldElement ExtendedPoint::*coordinate) {
  FieldElement lanes[P::LANES];
  for (std::size_t lane = 0; lane < P::LANES; ++lane) lanes[lane] = points[lane].*coordinate;
  return P::kernels().from_field_elements(lanes);
}

template <class P>
typename P::Kernels::Extended to_vector(const Points<P>& points) {
  return {gather_coordinate<P>(points, &ExtendedPoint::X), gather_coordinate<P>(points, &ExtendedPoint::Y),
          gather_coordinate<P>(points, &ExtendedPoint::Z), gather_coordinate<P>(points, &ExtendedPoint::T)};
}

template <class P>
typename P::Kernels::Projective projective_part(const typename P::Kernels::Extended& e) {
  return {e.X, e.Y, e.Z};
}

// Each operand has the identity or the point of order 2 in one lane, by
// round: in the same lane in the first four rounds (every pairing of the
// two), in different lanes after. The lanes to negate run through every
// mask where 16 rounds can, else are random.
TYPED_TEST(VectorPoint, DoublingAdditionAndNegationMatchPortable) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  using P = TypeParam;
  using Kernels = typename P::Kernels;
  const Kernels& kernels = P::kernels();
  constexpr int ROUNDS = 16;
  std::mt19937_64 rng(0x5eed);
  for (int round = 0; round < ROUNDS; ++round) {
    const Points<P> p = random_points<P>(rng, round % P::LANES, round % 2);
    const Points<P> q = random_points<P>(rng, (round + round / 4) % P::LANES, round / 2 % 2);
    const typename Kernels::Extended vp = to_vector<P>(p);
    const typename Kernels::Extended vq = to_vector<P>(q);
    const unsigned negate_bits = (1u << P::LANES) <= ROUNDS
                                     ? static_cast<unsigned>(round)
                                     : static_cast<unsigned>(rng()) & ((1u << P::LANES) - 1);

    // Niels operands from the affine forms of q.
    NielsPoint niels[P::LANES];
    for (std::size_t lane = 0; lane < P::LANES; ++lane) niels[lane] = to_niels(to_affine(q[lane]));
    FieldElement ypx[P::LANES], ymx[P::LANES], xy2d[P::LANES];
    for (std::size_t lane = 0; lane < P::LANES; ++lane) {
      ypx[lane] = niels[lane].y_plus_x;
      ymx[lane] = niels[lane].y_minus_x;
      xy2d[lane] = niels[lane].xy2d;
    }
    const typename Kernels::Niels vniels{kernels.from_field_elements(ypx), kernels.from_field_elements(ymx),
                                         kernels.from_field_elements(xy2d)};

    struct PointCase {
      const char* name;
      typename Kernels::Projective vector_result;
      std::function<ProjectivePoint(std::size_t lane)> portable_result;
    };
    const auto negated = [&](std::size_t lane) { return ((negate_bits >> lane) & 1) != 0; };
    const auto doubled = [&](std::size_t lane) {
      return to_projective(double_point(to_projective(p[lane])));
    };
    const PointCase cases[] = {
        {"double", kernels.double_point(vp), doubled},
        {"double->extended", projective_part<P>(kernels.double_to_extended(vp)), doubled},
        {"double->sum form->cached + add", kernels.add_to_double(vq, vp, negate_bits),
         [&](std::size_t lane) {
           const CachedPoint c = to_cached(to_extended(double_point(to_projective(p[lane]))));
           return to_projective(negated(lane) ? sub(q[lane], c) : add(q[lane], c));
         }},
        {"add cached", kernels.add_cached(vp, vq, negate_bits),
         [&](std::size_t lane) {
           const CachedPoint cq = to_cached(q[lane]);
           return to_projective(negated(lane) ? sub(p[lane], cq) : add(p[lane], cq));
         }},
        {"add niels", kernels.add_niels(vp, vniels, negate_bits),
         [&](std::size_t lane) {
           return to_projective(negated(lane) ? sub(p[lane], niels[lane]) : add(p[lane], niels[lane]));
         }},
        {"negate", projective_part<P>(kernels.negate(vp)),
         [&](std::size_t lane) { return to_projective(to_extended(negate(to_affine(p[lane])))); }},
    };
    for (const PointCase& c : cases) {
      SCOPED_TRACE(c.name);
      const LaneBytes<P> got = encodings_of<P>(c.vector_result.X, c.vector_result.Y, c.vector_result.Z);
      for (std::size_t lane = 0; lane < P::LANES; ++lane) {
        EXPECT_EQ(got[lane], encoding_of(c.portable_result(lane))) << "round " << round << " lane " << lane;
      }
    }
    // The extended T of a doubling is consistent: T Z == X Y.
    const typename Kernels::Extended e = kernels.double_to_extended(vp);
    EXPECT_EQ(vector_bytes<P>(kernels.mul(e.T, e.Z)), vector_bytes<P>(kernels.mul(e.X, e.Y)));
  }
}

TYPED_TEST(VectorPoint, LaneLoadsPickEachLanesEntry) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  using P = TypeParam;
  using Kernels = typename P::Kernels;
  using Word = typename Kernels::TableWord;
  const Kernels& kernels = P::kernels();
  constexpr std::size_t LANES = P::LANES;
  constexpr int LIMBS = P::LIMBS;
  constexpr int ENTRIES = P::CACHED_ENTRIES;
  // Entry e of lane l has every limb of every coordinate equal to a value
  // unique to (entry, coordinate, limb, lane), below 2^32.
  auto tag = [](int entry, int coordinate, int limb, int lane) {
    const int index = ((entry * 4 + coordinate) * LIMBS + limb) * static_cast<int>(LANES) + lane;
    return static_cast<std::uint64_t>(index + 1) * 977;
  };
  // cached[l][e]: lane l of entry e, written by store_lanes from vector form.
  static typename Kernels::CachedLane cached[LANES][ENTRIES];
  alignas(64) static typename Kernels::NielsRow niels[129];
  for (int e = 0; e < ENTRIES; ++e) {
    typename Kernels::Cached entry;
    Fe<P>* coords[4] = {&entry.y_plus_x, &entry.y_minus_x, &entry.z2, &entry.t2d};
    for (int c = 0; c < 4; ++c) {
      LaneLimbs<P> l;
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        for (int i = 0; i < LIMBS; ++i) l[lane][i] = tag(e, c, i, static_cast<int>(lane));
      }
      *coords[c] = fe_of<P>(l);
    }
    typename Kernels::CachedLane* lanes[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = &cached[lane][e];
    kernels.store_lanes(entry, lanes);
  }
  for (int e = 0; e < 129; ++e) {
    for (int q = 0; q < Kernels::NIELS_ROW_WORDS; ++q) {
      niels[e][q] = static_cast<Word>(tag(e, q / LIMBS, q % LIMBS, 0));
    }
  }
  // The layout itself: lane 3 of entry 5 holds its 4 LIMBS limbs in order.
  for (int q = 0; q < 4 * LIMBS; ++q) EXPECT_EQ(cached[3][5].words[q], tag(5, q / LIMBS, q % LIMBS, 3)) << q;
  // Lane l reads entry indices[l]: each lane its own, the last and the first
  // entries in pairs, a mixture, all lanes the same.
  constexpr int LAST = ENTRIES - 1;
  const int index_sets[][8] = {{0, 1, 2, 3, 4, 5, 6, 7},
                               {LAST, LAST, 0, 0, 3, 7, 1, LAST},
                               {3, 7, 1, LAST, 2, 6, 0, 4},
                               {5, 5, 5, 5, 5, 5, 5, 5}};
  static_assert(LANES <= 8 && ENTRIES > 7 && 128 % LAST == 0);
  for (const auto& indices : index_sets) {
    const typename Kernels::CachedLane* entries[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) entries[lane] = &cached[lane][indices[lane]];
    const typename Kernels::Cached c = kernels.load_cached_lanes(entries);
    const Fe<P>* coords[4] = {&c.y_plus_x, &c.y_minus_x, &c.z2, &c.t2d};
    for (int coord = 0; coord < 4; ++coord) {
      const LaneLimbs<P> l = lanes_of<P>(*coords[coord]);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        for (int i = 0; i < LIMBS; ++i) {
          EXPECT_EQ(l[lane][i], tag(indices[lane], coord, i, static_cast<int>(lane)));
        }
      }
    }
    // The niels table is shared by all lanes; scale the indices into 0..128.
    const typename Kernels::NielsRow* rows[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) rows[lane] = &niels[indices[lane] * (128 / LAST)];
    const typename Kernels::Niels n = kernels.load_niels_lanes(rows);
    const Fe<P>* ncoords[3] = {&n.y_plus_x, &n.y_minus_x, &n.xy2d};
    for (int coord = 0; coord < 3; ++coord) {
      const LaneLimbs<P> l = lanes_of<P>(*ncoords[coord]);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        for (int i = 0; i < LIMBS; ++i) EXPECT_EQ(l[lane][i], tag(indices[lane] * (128 / LAST), coord, i, 0));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The verification kernel against the portable path
// (verification_kernel_cases.h).

template <class P>
class VectorDoubleMul : public testing::Test {};
TYPED_TEST_SUITE(VectorDoubleMul, VectorBackends);

template <class P>
struct Kernel {
  static constexpr std::size_t LANES = P::LANES;
  static constexpr std::size_t MAX_GROUPS_PER_CALL = P::Kernels::MAX_GROUPS_PER_CALL;
  using Group = typename P::Kernels::VerificationGroup;
  static void check(std::span<const Group> groups, std::span<std::uint8_t> verdicts) {
    P::kernels().check_verification_equations(groups.data(), groups.size(), verdicts.data());
  }
};

TYPED_TEST(VectorDoubleMul, RandomAndExtremeScalarsMatchPortable) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  kernel_cases::random_and_extreme_scalars_match_portable<Kernel<TypeParam>>();
}

TYPED_TEST(VectorDoubleMul, StrictRDecodingAndSplitEdgesMatchPortable) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  kernel_cases::strict_r_decoding_and_split_edges_match_portable<Kernel<TypeParam>>();
}

TYPED_TEST(VectorDoubleMul, RealSignaturesVerifyAndFlippedRBytesFail) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  kernel_cases::real_signatures_verify_and_flipped_r_bytes_fail<Kernel<TypeParam>>();
}

TYPED_TEST(VectorDoubleMul, PartialLaneMasksMatchPortable) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  kernel_cases::partial_lane_masks_match_portable<Kernel<TypeParam>>();
}

TYPED_TEST(VectorDoubleMul, CctvSmallOrderMixedOrderAndNonCanonicalKeysMatchPortable) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  kernel_cases::cctv_vectors_match_portable<Kernel<TypeParam>>();
}

// ---------------------------------------------------------------------------
// The fixed-base multiplication of signing against mul_base.

template <class P>
class VectorMulBase : public testing::Test {};
TYPED_TEST_SUITE(VectorMulBase, VectorBackends);

TYPED_TEST(VectorMulBase, MatchesPortableForEdgeScalarsAtEveryLane) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  using P = TypeParam;
  const std::vector<reference::EdgeScalar> cases = reference::edge_scalars();
  const std::size_t n = cases.size();
  ASSERT_GE(n, P::LANES);
  // Rotation `shift` puts case (lane + shift) % n into lane `lane`, so over
  // n rotations every case runs in every lane, next to different neighbours.
  for (std::size_t shift = 0; shift < n; ++shift) {
    std::uint8_t scalars[P::LANES][32];
    for (std::size_t lane = 0; lane < P::LANES; ++lane) {
      const Bytes32& s = cases[(lane + shift) % n].value;
      std::copy(s.begin(), s.end(), scalars[lane]);
    }
    const typename P::Kernels::Extended result = P::kernels().mul_base(scalars);
    const LaneLimbs<P> xs = lanes_of<P>(result.X), ys = lanes_of<P>(result.Y), zs = lanes_of<P>(result.Z),
                       ts = lanes_of<P>(result.T);
    for (std::size_t lane = 0; lane < P::LANES; ++lane) {
      const reference::EdgeScalar& c = cases[(lane + shift) % n];
      SCOPED_TRACE(std::string(c.name) + " " + reference::to_hex(c.value) + " in lane " +
                   std::to_string(lane));
      const ExtendedPoint got{portable_of<P>(xs[lane]), portable_of<P>(ys[lane]), portable_of<P>(zs[lane]),
                              portable_of<P>(ts[lane])};
      const ExtendedPoint want = mul_base(c.value);
      EXPECT_EQ(encoding_of(to_projective(got)), encoding_of(to_projective(want)));
      // T is consistent: T Z = X Y.
      EXPECT_EQ(canonical(mul(got.T, got.Z)), canonical(mul(got.X, got.Y)));
      // Both affine coordinates, which the encoding alone does not pin down
      // for a point off the curve.
      const AffinePoint got_affine = to_affine(got), want_affine = to_affine(want);
      EXPECT_EQ(canonical(got_affine.x), canonical(want_affine.x));
      EXPECT_EQ(canonical(got_affine.y), canonical(want_affine.y));
    }
  }
}

// ---------------------------------------------------------------------------
// The whole batch verification (hashing, reduction, S check, groups).

template <class P>
class VectorVerifyBatch : public testing::Test {};
TYPED_TEST_SUITE(VectorVerifyBatch, VectorBackends);

// Batches of every size from 1 to 70 (full and partial groups, one and
// several kernel calls) of honest signatures with one spoiled request moving
// through every position: R changed, S + L, S = L, or the message changed,
// by position. Every verdict equals the portable backend's.
TYPED_TEST(VectorVerifyBatch, EverySizeAndPositionMatchesPortable) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  using P = TypeParam;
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
      P::verify(requests, std::span(got.get(), size));
      portable::verify_each(requests, std::span(expected.get(), size));
      for (std::size_t i = 0; i < size; ++i) {
        EXPECT_EQ(got[i], expected[i]) << "size " << size << " spoiled " << spoiled << " at " << i;
        EXPECT_EQ(expected[i], i != spoiled) << "size " << size << " spoiled " << spoiled << " at " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The register half of the scrub run after the secret kernels (AVX2: xmm0
// and xmm15; IFMA: the low half of zmm0, zmm16, zmm31 and the mask registers
// k1 and k7). The control run without the scrub shows the probe does see
// what was left.

template <class P>
class VectorScrub : public testing::Test {};
TYPED_TEST_SUITE(VectorScrub, VectorBackends);

TYPED_TEST(VectorScrub, ZeroesTheProbedRegisters) {
  SKIP_UNLESS_SUPPORTED(TypeParam::BACKEND);
  using Kernels = typename TypeParam::Kernels;
  const auto every_word_is = [](const vector_tests::ProbedRegister& r, std::uint64_t x) {
    return std::all_of(r.words, r.words + r.word_count, [x](std::uint64_t w) { return w == x; });
  };
  vector_tests::ProbedRegister control[Kernels::PROBED_REGISTERS];
  TypeParam::kernels().probe_registers(false, control);
  for (const vector_tests::ProbedRegister& r : control) {
    EXPECT_TRUE(every_word_is(r, ~0ull)) << "control: the probe must read " << r.name << " back";
  }
  vector_tests::ProbedRegister scrubbed[Kernels::PROBED_REGISTERS];
  TypeParam::kernels().probe_registers(true, scrubbed);
  for (const vector_tests::ProbedRegister& r : scrubbed) EXPECT_TRUE(every_word_is(r, 0)) << r.name;
}

}  // namespace
}  // namespace torvel::ed25519::backend
