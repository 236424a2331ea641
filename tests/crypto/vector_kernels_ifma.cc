// The AVX-512 IFMA side of test_vector_backends (see vector_kernels.h): the
// adapter of vector_kernels_adapter.h over the IFMA types, its field
// operations, and the scrub probe. Compiled with the AVX-512 flags, under
// the rules that header states.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/ifma/field.h"
#include "crypto/ed25519/backend/ifma/point.h"
#include "crypto/ed25519/backend/ifma/scalar_mult.h"
#include "crypto/ed25519/backend/ifma/scrub.h"
#include "vector_kernels.h"
#include "vector_kernels_adapter.h"

namespace torvel::ed25519::backend::ifma::test_kernels {
namespace {

struct Ifma {
  using Shape = vector_tests::IfmaShape;
  static constexpr std::size_t LANES = ifma::LANES;
  static constexpr int NIELS_ROW_WORDS = NIELS_ROW_QWORDS;
  using Fe = Fe52x8;
  using Loose = Fe52x8Loose;
  using Projective = Projective52x8;
  using Extended = Extended52x8;
  using Cached = Cached52x8;
  using Niels = Niels52x8;
  using CachedLane = ifma::CachedLane;
  using VerificationGroup = ifma::VerificationGroup;

  static __m512i load_limbs(const std::uint64_t (&words)[LANES]) { return _mm512_loadu_si512(words); }
  static void store_limbs(__m512i limb, std::uint64_t (&words)[LANES]) { _mm512_storeu_si512(words, limb); }
  static __mmask8 mask_of(unsigned bits) { return static_cast<__mmask8>(bits); }

  static Fe splat(const arith::FieldElement& c) { return ifma::splat(c); }
  static Fe zero() { return ifma::zero(); }
  static Fe one() { return ifma::one(); }
  static Fe from_field_elements(const arith::FieldElement (&lanes)[LANES]) {
    return ifma::from_field_elements(lanes);
  }
  static Niels load_niels_lanes(const std::uint64_t (*const (&rows)[LANES])[NIELS_ROW_WORDS]) {
    return load_lanes(rows);
  }
  static void check_verification_equations(std::span<const VerificationGroup> groups,
                                           std::span<std::uint8_t> verdicts) {
    check_verification_equations_x8(groups, verdicts);
  }
  static Extended mul_base(const std::uint8_t (&scalars)[LANES][32]) { return mul_base_x8(scalars); }

  static void probe_registers(bool scrub, vector_tests::ProbedRegister (&registers)[5]);
};

using Adapter = vector_tests::Adapter<Ifma>;
using Kernels = Adapter::Kernels;
using Fe = Adapter::Fe;
using VectorFe = Fe52x8;
using VectorLoose = Fe52x8Loose;

VectorFe load(const Fe& a) { return Adapter::load(a); }
Fe store(const VectorLoose& a) { return Adapter::store(a); }

// Sets zmm0, zmm16, zmm31, k1 and k7 to all ones and reads back the low 128
// bits of zmm0 and all of the others. Not inlined, and the vector reads
// write straight to memory, so nothing of the caller's can use the
// registers between the scrub and the reads.
[[gnu::noinline]] void Ifma::probe_registers(bool scrub, vector_tests::ProbedRegister (&registers)[5]) {
  alignas(64) std::uint64_t xmm0[2], zmm16[8], zmm31[8];
  std::uint64_t k1[1], k7[1];
  asm volatile(
      "vpternlogq $0xff, %%zmm0, %%zmm0, %%zmm0\n\t"
      "vpternlogq $0xff, %%zmm16, %%zmm16, %%zmm16\n\t"
      "vpternlogq $0xff, %%zmm31, %%zmm31, %%zmm31\n\t"
      "kxnorq %%k1, %%k1, %%k1\n\t"
      "kxnorq %%k7, %%k7, %%k7" ::: "xmm0", "xmm16", "xmm31", "k1", "k7");
  if (scrub) scrub_after_secret_kernels();
  asm volatile(
      "vmovdqu64 %%xmm0, %0\n\t"
      "vmovdqu64 %%zmm16, %1\n\t"
      "vmovdqu64 %%zmm31, %2\n\t"
      "kmovq %%k1, %3\n\t"
      "kmovq %%k7, %4"
      : "=m"(xmm0), "=m"(zmm16), "=m"(zmm31), "=r"(k1[0]), "=r"(k7[0]));
  registers[0] = Adapter::probed("xmm0", xmm0);
  registers[1] = Adapter::probed("zmm16", zmm16);
  registers[2] = Adapter::probed("zmm31", zmm31);
  registers[3] = Adapter::probed("k1", k1);
  registers[4] = Adapter::probed("k7", k7);
}

// ---------------------------------------------------------------------------
// Field operations, by name (the field cases of test_vector_backends hold
// their bounds and portable models).

constexpr Kernels::FieldOperation FIELD_OPERATIONS[] = {
    {"mul", [](const Fe& a, const Fe& b) { return store(mul(load(a), load(b))); }},
    {"mul_lazy", [](const Fe& a, const Fe& b) { return store(mul_lazy(load(a), load(b))); }},
    {"square", [](const Fe& a, const Fe&) { return store(square(load(a))); }},
    {"square_lazy", [](const Fe& a, const Fe&) { return store(square_lazy(load(a))); }},
    {"square_lazy_biased", [](const Fe& a, const Fe&) { return store(square_lazy_biased(load(a))); }},
    {"square_times_two_lazy_biased",
     [](const Fe& a, const Fe&) { return store(square_times_two_lazy_biased(load(a))); }},
    {"sub_biased of a biased square and a lazy square",
     [](const Fe& a, const Fe& b) {
       return store(sub_biased(square_lazy_biased(load(a)), square_lazy(load(b))));
     }},
    {"sub_biased of a doubled biased square and a tight value",
     [](const Fe& a, const Fe& b) {
       return store(sub_biased(square_times_two_lazy_biased(load(a)), load(b)));
     }},
    {"add", [](const Fe& a, const Fe& b) { return store(add(load(a), load(b))); }},
    {"sub", [](const Fe& a, const Fe& b) { return store(sub(load(a), load(b))); }},
    {"sub_wide of lazy values",
     [](const Fe& a, const Fe& b) { return store(sub_wide(VectorLoose(load(a)), VectorLoose(load(b)))); }},
    {"neg", [](const Fe& a, const Fe&) { return store(neg(load(a))); }},
    {"carry", [](const Fe& a, const Fe&) { return store(carry(VectorLoose(load(a)))); }},
    {"invert", [](const Fe& a, const Fe&) { return store(Adapter::inverse(load(a))); }},
};

constexpr Kernels KERNELS = Adapter::kernels(FIELD_OPERATIONS);

}  // namespace

const Kernels& lane_kernels() { return KERNELS; }

}  // namespace torvel::ed25519::backend::ifma::test_kernels
