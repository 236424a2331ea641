// The AVX2 side of test_vector_backends (see vector_kernels.h): the adapter
// of vector_kernels_adapter.h over the AVX2 types, its field operations,
// and the scrub probe. Compiled with the AVX2 flag, under the rules that
// header states.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/avx2/field.h"
#include "crypto/ed25519/backend/avx2/point.h"
#include "crypto/ed25519/backend/avx2/scalar_mult.h"
#include "crypto/ed25519/backend/avx2/scrub.h"
#include "vector_kernels.h"
#include "vector_kernels_adapter.h"

namespace torvel::ed25519::backend::avx2::test_kernels {
namespace {

struct Avx2 {
  using Shape = vector_tests::Avx2Shape;
  static constexpr std::size_t LANES = avx2::LANES;
  static constexpr int NIELS_ROW_WORDS = avx2::NIELS_ROW_WORDS;
  using Fe = Fe25x4;
  using Loose = Fe25x4Loose;
  using Projective = Projective25x4;
  using Extended = Extended25x4;
  using Cached = Cached25x4;
  using Niels = Niels25x4;
  using CachedLane = avx2::CachedLane;
  using VerificationGroup = avx2::VerificationGroup;

  static __m256i load_limbs(const std::uint64_t (&words)[LANES]) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
  }
  static void store_limbs(__m256i limb, std::uint64_t (&words)[LANES]) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), limb);
  }
  static __m256i mask_of(unsigned bits) { return lane_mask(bits); }

  static Fe splat(const arith::FieldElement& c) { return avx2::splat(c); }
  static Fe zero() { return avx2::zero(); }
  static Fe one() { return avx2::one(); }
  static Fe from_field_elements(const arith::FieldElement (&lanes)[LANES]) {
    return avx2::from_field_elements(lanes);
  }
  static Niels load_niels_lanes(const std::uint32_t (*const (&rows)[LANES])[NIELS_ROW_WORDS]) {
    return load_lanes(rows);
  }
  static void check_verification_equations(std::span<const VerificationGroup> groups,
                                           std::span<std::uint8_t> verdicts) {
    check_verification_equations_x4(groups, verdicts);
  }
  static Extended mul_base(const std::uint8_t (&scalars)[LANES][32]) { return mul_base_x4(scalars); }

  static void probe_registers(bool scrub, vector_tests::ProbedRegister (&registers)[2]);
};

using Adapter = vector_tests::Adapter<Avx2>;
using Kernels = Adapter::Kernels;
using Fe = Adapter::Fe;
using VectorFe = Fe25x4;
using VectorLoose = Fe25x4Loose;

VectorFe load(const Fe& a) { return Adapter::load(a); }
Fe store(const VectorLoose& a) { return Adapter::store(a); }

// Sets ymm0 and ymm15 to all ones and reads back their low 128 bits. Not
// inlined, and the reads write straight to memory, so nothing of the
// caller's can use the registers between the scrub and the reads.
[[gnu::noinline]] void Avx2::probe_registers(bool scrub, vector_tests::ProbedRegister (&registers)[2]) {
  std::uint64_t xmm0[2], xmm15[2];
  asm volatile(
      "vpcmpeqd %%ymm0, %%ymm0, %%ymm0\n\t"
      "vpcmpeqd %%ymm15, %%ymm15, %%ymm15" ::: "xmm0", "xmm15");
  if (scrub) scrub_after_secret_kernels();
  asm volatile(
      "vmovdqu %%xmm0, %0\n\t"
      "vmovdqu %%xmm15, %1"
      : "=m"(xmm0), "=m"(xmm15));
  registers[0] = Adapter::probed("xmm0", xmm0);
  registers[1] = Adapter::probed("xmm15", xmm15);
}

// ---------------------------------------------------------------------------
// Field operations, by name (the field cases of test_vector_backends hold
// their bounds and portable models).

// Garbage in the upper 32 bits of every limb: what mul and square must
// ignore.
VectorFe with_upper_garbage(const VectorFe& a) {
  const __m256i garbage = _mm256_setr_epi64x(0xdead'beef'0000'0000, 0xffff'ffff'0000'0000,
                                             0x1234'5678'0000'0000, 0x8000'0001'0000'0000);
  VectorFe r;
  for (int i = 0; i < Kernels::LIMBS; ++i) r.v[i] = _mm256_or_si256(a.v[i], garbage);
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
    {"invert", [](const Fe& a, const Fe&) { return store(Adapter::inverse(load(a))); }},
};

constexpr Kernels KERNELS = Adapter::kernels(FIELD_OPERATIONS);

}  // namespace

const Kernels& lane_kernels() { return KERNELS; }

}  // namespace torvel::ed25519::backend::avx2::test_kernels
