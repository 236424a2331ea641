// The AVX2 side of test_vector_backends (see vector_kernels.h): each function
// loads its limb arrays into the AVX2 types, runs the backend's code and
// stores what it gives. Compiled with the AVX2 flag, so it keeps to plain
// loops and C arrays: no GoogleTest, no standard containers or other inline
// library code (std::span only where the backend's functions take one), of
// which the linker could keep this file's AVX2 copy for the whole binary.
// vector_kernels_ifma.cc is its 8-lane twin, line for line.
#include "vector_kernels.h"

#include <immintrin.h>

#include <span>

#include "crypto/ed25519/backend/avx2/field.h"
#include "crypto/ed25519/backend/avx2/point.h"
#include "crypto/ed25519/backend/avx2/scalar_mult.h"
#include "crypto/ed25519/backend/avx2/scrub.h"

namespace torvel::ed25519::backend::avx2::test_kernels {
namespace {

using Kernels = vector_tests::LaneKernels<vector_tests::Avx2Shape>;
using Fe = Kernels::Fe;
using VectorFe = Fe25x4;
using VectorLoose = Fe25x4Loose;
using VectorProjective = Projective25x4;
using VectorExtended = Extended25x4;
using VectorCached = Cached25x4;
using VectorNiels = Niels25x4;

constexpr int LIMBS = Kernels::LIMBS;
static_assert(Kernels::LANES == LANES && sizeof(VectorFe::v) == LIMBS * sizeof(VectorFe::v[0]));
static_assert(sizeof(Kernels::CachedLane) == sizeof(CachedLane) &&
              alignof(Kernels::CachedLane) == alignof(CachedLane));
static_assert(vector_tests::Avx2Shape::NIELS_ROW_WORDS == NIELS_ROW_WORDS);

// ---------------------------------------------------------------------------
// Limb arrays in and out of the vector types: vector i is limb i of every
// lane.

VectorFe load(const Fe& a) {
  VectorFe r;
  for (int i = 0; i < LIMBS; ++i) r.v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.limbs[i]));
  return r;
}

Fe store(const VectorLoose& a) {
  Fe r;
  for (int i = 0; i < LIMBS; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.limbs[i]), a.v[i]);
  return r;
}

auto mask_of(unsigned bits) { return lane_mask(bits); }

VectorExtended load(const Kernels::Extended& p) { return {load(p.X), load(p.Y), load(p.Z), load(p.T)}; }
VectorProjective load_projective(const Kernels::Extended& p) { return {load(p.X), load(p.Y), load(p.Z)}; }
VectorNiels load(const Kernels::Niels& q) { return {load(q.y_plus_x), load(q.y_minus_x), load(q.xy2d)}; }
VectorCached load(const Kernels::Cached& p) {
  return {load(p.y_plus_x), load(p.y_minus_x), load(p.z2), load(p.t2d)};
}

Kernels::Projective store(const VectorProjective& p) { return {store(p.X), store(p.Y), store(p.Z)}; }
Kernels::Extended store(const VectorExtended& p) { return {store(p.X), store(p.Y), store(p.Z), store(p.T)}; }
Kernels::Niels store(const VectorNiels& q) { return {store(q.y_plus_x), store(q.y_minus_x), store(q.xy2d)}; }
Kernels::Cached store(const VectorCached& p) {
  return {store(p.y_plus_x), store(p.y_minus_x), store(p.z2), store(p.t2d)};
}

VectorFe d2() { return splat(arith::field_constants::D2); }

// ---------------------------------------------------------------------------
// Field operations, by name (the field cases of test_vector_backends hold
// their bounds and portable models).

// Garbage in the upper 32 bits of every limb: what mul and square must
// ignore.
VectorFe with_upper_garbage(const VectorFe& a) {
  const __m256i garbage = _mm256_setr_epi64x(0xdead'beef'0000'0000, 0xffff'ffff'0000'0000,
                                             0x1234'5678'0000'0000, 0x8000'0001'0000'0000);
  VectorFe r;
  for (int i = 0; i < LIMBS; ++i) r.v[i] = _mm256_or_si256(a.v[i], garbage);
  return r;
}

VectorFe inverse(const VectorFe& a) {
  VectorFe r;
  invert_batch(std::span(&a, 1), std::span(&r, 1));
  return r;
}

constexpr Kernels::FieldOperation FIELD_OPERATIONS[] = {
    {"mul", [](const Fe& a, const Fe& b) { return store(mul(load(a), load(b))); }},
    {"mul reads only the low 32 bits of each limb",
     [](const Fe& a, const Fe& b) {
       return store(mul(with_upper_garbage(load(a)), with_upper_garbage(load(b))));
     }},
    {"square", [](const Fe& a, const Fe&) { return store(square(load(a))); }},
    {"square reads only the low 32 bits of each limb",
     [](const Fe& a, const Fe&) { return store(square(with_upper_garbage(load(a)))); }},
    {"square_times_two", [](const Fe& a, const Fe&) { return store(square_times_two(load(a))); }},
    {"add", [](const Fe& a, const Fe& b) { return store(add(load(a), load(b))); }},
    {"sub", [](const Fe& a, const Fe& b) { return store(sub(load(a), load(b))); }},
    {"neg", [](const Fe& a, const Fe&) { return store(neg(load(a))); }},
    {"carry", [](const Fe& a, const Fe&) { return store(carry(VectorLoose(load(a)))); }},
    {"invert", [](const Fe& a, const Fe&) { return store(inverse(load(a))); }},
};

// ---------------------------------------------------------------------------
// The rest of the interface.

void invert_lanes(const Fe* a, Fe* out, std::size_t count) {
  if (count > Kernels::MAX_INVERT_COUNT) __builtin_trap();
  VectorFe in[Kernels::MAX_INVERT_COUNT], inverses[Kernels::MAX_INVERT_COUNT];
  for (std::size_t i = 0; i < count; ++i) in[i] = load(a[i]);
  invert_batch(std::span<const VectorFe>(in, count), std::span<VectorFe>(inverses, count));
  for (std::size_t i = 0; i < count; ++i) out[i] = store(inverses[i]);
}

void check_lanes(const Kernels::VerificationGroup* groups, std::size_t count, std::uint8_t* verdicts) {
  if (count > MAX_GROUPS_PER_CALL) __builtin_trap();
  check_verification_equations_x4(std::span<const VerificationGroup>(groups, count),
                                  std::span<std::uint8_t>(verdicts, count));
}

// The test's CachedLane is the backend's in memory (size and alignment
// checked above); the vector loads and stores reach it through the
// backend's type.
void store_cached_lanes(const Kernels::Cached& p, Kernels::CachedLane* const (&out)[LANES]) {
  CachedLane* lanes[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = reinterpret_cast<CachedLane*>(out[lane]);
  store_lanes(load(p), lanes);
}

Kernels::Cached load_cached_lanes(const Kernels::CachedLane* const (&entries)[LANES]) {
  const CachedLane* lanes[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    lanes[lane] = reinterpret_cast<const CachedLane*>(entries[lane]);
  }
  return store(load_lanes(lanes));
}

constexpr Kernels KERNELS = {
    .field_operations = FIELD_OPERATIONS,
    .field_operation_count = sizeof(FIELD_OPERATIONS) / sizeof(FIELD_OPERATIONS[0]),
    .to_bytes = [](const Fe& a, Kernels::Bytes& out) { to_bytes(load(a), out); },
    .mul = [](const Fe& a, const Fe& b) { return store(mul(load(a), load(b))); },
    .invert_batch = invert_lanes,
    .select =
        [](unsigned take_b, const Fe& a, const Fe& b) {
          return store(select(mask_of(take_b), load(a), load(b)));
        },
    .from_field_elements =
        [](const arith::FieldElement (&lanes)[LANES]) { return store(from_field_elements(lanes)); },
    .splat = [](const arith::FieldElement& c) { return store(splat(c)); },
    .zero = [] { return store(zero()); },
    .one = [] { return store(one()); },
    .double_point =
        [](const Kernels::Extended& p) { return store(to_projective(double_point(load_projective(p)))); },
    .double_to_extended =
        [](const Kernels::Extended& p) { return store(to_extended(double_point(load_projective(p)))); },
    .add_to_double =
        [](const Kernels::Extended& q, const Kernels::Extended& p, unsigned negate) {
          const VectorCached doubled = to_cached(to_sum_form(double_point(load_projective(p))), d2());
          return store(to_projective(add(to_sum_form(load(q)), doubled, mask_of(negate))));
        },
    .add_cached =
        [](const Kernels::Extended& p, const Kernels::Extended& q, unsigned negate) {
          const VectorCached cached = to_cached(to_sum_form(load(q)), d2());
          return store(to_projective(add(to_sum_form(load(p)), cached, mask_of(negate))));
        },
    .add_niels =
        [](const Kernels::Extended& p, const Kernels::Niels& q, unsigned negate) {
          return store(to_projective(add(to_sum_form(load(p)), load(q), mask_of(negate))));
        },
    .negate = [](const Kernels::Extended& p) { return store(negate(load(p))); },
    .store_lanes = store_cached_lanes,
    .load_cached_lanes = load_cached_lanes,
    .load_niels_lanes = [](const Kernels::NielsRow* const (&rows)[LANES]) { return store(load_lanes(rows)); },
    .check_verification_equations = check_lanes,
    .mul_base = [](const std::uint8_t (&scalars)[LANES][32]) { return store(mul_base_x4(scalars)); },
};

}  // namespace

const Kernels& lane_kernels() { return KERNELS; }

[[gnu::noinline]] void xmm0_and_15_after(bool scrub, std::uint64_t (&words)[4]) {
  asm volatile(
      "vpcmpeqd %%ymm0, %%ymm0, %%ymm0\n\t"
      "vpcmpeqd %%ymm15, %%ymm15, %%ymm15" ::: "xmm0", "xmm15");
  if (scrub) scrub_after_secret_kernels();
  asm volatile(
      "vmovdqu %%xmm0, %0\n\t"
      "vmovdqu %%xmm15, %1"
      : "=m"(*reinterpret_cast<std::uint64_t(*)[2]>(words)),
        "=m"(*reinterpret_cast<std::uint64_t(*)[2]>(words + 2)));
}

}  // namespace torvel::ed25519::backend::avx2::test_kernels
