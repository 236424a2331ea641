// The one body of the vector_kernels.h adapters: LaneKernels filled in over
// a backend policy, each function loading its limb arrays into the
// backend's vector types, running the backend's code and storing what it
// gives. Only vector_kernels_avx2.cc and vector_kernels_ifma.cc include it,
// each with its backend's flags; everything here has internal linkage, so
// the two instantiations never merge. For the same reason it keeps to plain
// loops and C arrays: no GoogleTest, no standard containers or other inline
// library code (std::span only where the backend's functions take one), of
// which the linker could keep one flagged copy for the whole binary.
//
// The backend's functions are found by argument-dependent lookup on its
// vector types; the policy gives the rest (see Adapter).
//
// Thread-safety: as vector_kernels.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vector_kernels.h"

namespace torvel::ed25519::backend::vector_tests {
namespace {

// The adapter over a backend policy, which gives:
//  - Shape (vector_kernels.h), LANES and NIELS_ROW_WORDS;
//  - the backend's types Fe, Loose, Projective, Extended, Cached, Niels,
//    CachedLane and VerificationGroup;
//  - load_limbs and store_limbs: one limb vector from and to LANES words;
//  - mask_of: the lane mask its additions and select take, lane l set where
//    bit l is;
//  - the functions that take no vector type: splat, zero, one,
//    from_field_elements, load_niels_lanes, check_verification_equations
//    and mul_base;
//  - probe_registers (LaneKernels::probe_registers).
// Every function is a member, so each instantiation's names carry the
// policy's namespace, which check_vector_code.sh accepts vector code in.
template <class Backend>
class Adapter {
 public:
  using Kernels = LaneKernels<typename Backend::Shape>;
  using Fe = typename Kernels::Fe;
  using VectorFe = typename Backend::Fe;
  using VectorLoose = typename Backend::Loose;
  using VectorProjective = typename Backend::Projective;
  using VectorExtended = typename Backend::Extended;
  using VectorCached = typename Backend::Cached;
  using VectorNiels = typename Backend::Niels;
  using CachedLane = typename Backend::CachedLane;
  using VerificationGroup = typename Backend::VerificationGroup;

  static constexpr std::size_t LANES = Kernels::LANES;
  static constexpr int LIMBS = Kernels::LIMBS;
  static_assert(LANES == Backend::LANES && sizeof(VectorFe::v) == LIMBS * sizeof(VectorFe::v[0]));
  static_assert(sizeof(typename Kernels::CachedLane) == sizeof(CachedLane) &&
                alignof(typename Kernels::CachedLane) == alignof(CachedLane));
  static_assert(Kernels::NIELS_ROW_WORDS == Backend::NIELS_ROW_WORDS);

  // Limb arrays in and out of the vector types: vector i is limb i of every
  // lane.
  static VectorFe load(const Fe& a) {
    VectorFe r;
    for (int i = 0; i < LIMBS; ++i) r.v[i] = Backend::load_limbs(a.limbs[i]);
    return r;
  }

  static Fe store(const VectorLoose& a) {
    Fe r;
    for (int i = 0; i < LIMBS; ++i) Backend::store_limbs(a.v[i], r.limbs[i]);
    return r;
  }

  static VectorFe inverse(const VectorFe& a) {
    VectorFe r;
    invert_batch(std::span(&a, 1), std::span(&r, 1));
    return r;
  }

  // The interface, with the backend's field operations (its field cases of
  // test_vector_backends, by name), written with load and store.
  template <std::size_t N>
  static constexpr Kernels kernels(const typename Kernels::FieldOperation (&field_operations)[N]) {
    return {
        .field_operations = field_operations,
        .field_operation_count = N,
        .to_bytes = [](const Fe& a, typename Kernels::Bytes& out) { to_bytes(load(a), out); },
        .mul = [](const Fe& a, const Fe& b) { return store(mul(load(a), load(b))); },
        .invert_batch = invert_lanes,
        .select =
            [](unsigned take_b, const Fe& a, const Fe& b) {
              return store(select(Backend::mask_of(take_b), load(a), load(b)));
            },
        .from_field_elements =
            [](const arith::FieldElement (&lanes)[LANES]) { return store(Backend::from_field_elements(lanes)); },
        .splat = [](const arith::FieldElement& c) { return store(Backend::splat(c)); },
        .zero = [] { return store(Backend::zero()); },
        .one = [] { return store(Backend::one()); },
        .double_point =
            [](const typename Kernels::Extended& p) {
              return store(to_projective(double_point(load_projective(p))));
            },
        .double_to_extended =
            [](const typename Kernels::Extended& p) {
              return store(to_extended(double_point(load_projective(p))));
            },
        .add_to_double =
            [](const typename Kernels::Extended& q, const typename Kernels::Extended& p, unsigned negate) {
              const VectorCached doubled = to_cached(to_sum_form(double_point(load_projective(p))), d2());
              return store(to_projective(add(to_sum_form(load(q)), doubled, Backend::mask_of(negate))));
            },
        .add_cached =
            [](const typename Kernels::Extended& p, const typename Kernels::Extended& q, unsigned negate) {
              const VectorCached cached = to_cached(to_sum_form(load(q)), d2());
              return store(to_projective(add(to_sum_form(load(p)), cached, Backend::mask_of(negate))));
            },
        .add_niels =
            [](const typename Kernels::Extended& p, const typename Kernels::Niels& q, unsigned negate) {
              return store(to_projective(add(to_sum_form(load(p)), load(q), Backend::mask_of(negate))));
            },
        .negate = [](const typename Kernels::Extended& p) { return store(negate(load(p))); },
        .store_lanes = store_cached_lanes,
        .load_cached_lanes = load_cached_lanes,
        .load_niels_lanes =
            [](const typename Kernels::NielsRow* const (&rows)[LANES]) {
              return store(Backend::load_niels_lanes(rows));
            },
        .check_verification_equations = check_lanes,
        .mul_base = [](const std::uint8_t (&scalars)[LANES][32]) { return store(Backend::mul_base(scalars)); },
        .probe_registers = Backend::probe_registers,
    };
  }

  // One register for probe_registers: `name` and the words read back.
  template <std::size_t WORDS>
  static ProbedRegister probed(const char* name, const std::uint64_t (&words)[WORDS]) {
    static_assert(WORDS <= 8);
    ProbedRegister r{name, WORDS, {}};
    for (std::size_t i = 0; i < WORDS; ++i) r.words[i] = words[i];
    return r;
  }

 private:
  static VectorExtended load(const typename Kernels::Extended& p) {
    return {load(p.X), load(p.Y), load(p.Z), load(p.T)};
  }
  static VectorProjective load_projective(const typename Kernels::Extended& p) {
    return {load(p.X), load(p.Y), load(p.Z)};
  }
  static VectorNiels load(const typename Kernels::Niels& q) {
    return {load(q.y_plus_x), load(q.y_minus_x), load(q.xy2d)};
  }
  static VectorCached load(const typename Kernels::Cached& p) {
    return {load(p.y_plus_x), load(p.y_minus_x), load(p.z2), load(p.t2d)};
  }

  static typename Kernels::Projective store(const VectorProjective& p) {
    return {store(p.X), store(p.Y), store(p.Z)};
  }
  static typename Kernels::Extended store(const VectorExtended& p) {
    return {store(p.X), store(p.Y), store(p.Z), store(p.T)};
  }
  static typename Kernels::Niels store(const VectorNiels& q) {
    return {store(q.y_plus_x), store(q.y_minus_x), store(q.xy2d)};
  }
  static typename Kernels::Cached store(const VectorCached& p) {
    return {store(p.y_plus_x), store(p.y_minus_x), store(p.z2), store(p.t2d)};
  }

  static VectorFe d2() { return Backend::splat(arith::field_constants::D2); }

  static void invert_lanes(const Fe* a, Fe* out, std::size_t count) {
    if (count > Kernels::MAX_INVERT_COUNT) __builtin_trap();
    VectorFe in[Kernels::MAX_INVERT_COUNT], inverses[Kernels::MAX_INVERT_COUNT];
    for (std::size_t i = 0; i < count; ++i) in[i] = load(a[i]);
    invert_batch(std::span<const VectorFe>(in, count), std::span<VectorFe>(inverses, count));
    for (std::size_t i = 0; i < count; ++i) out[i] = store(inverses[i]);
  }

  static void check_lanes(const typename Kernels::VerificationGroup* groups, std::size_t count,
                          std::uint8_t* verdicts) {
    if (count > Kernels::MAX_GROUPS_PER_CALL) __builtin_trap();
    Backend::check_verification_equations(std::span<const VerificationGroup>(groups, count),
                                          std::span<std::uint8_t>(verdicts, count));
  }

  // The test's CachedLane is the backend's in memory (size and alignment
  // checked above); the vector loads and stores reach it through the
  // backend's type.
  static void store_cached_lanes(const typename Kernels::Cached& p,
                                 typename Kernels::CachedLane* const (&out)[LANES]) {
    CachedLane* lanes[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = reinterpret_cast<CachedLane*>(out[lane]);
    store_lanes(load(p), lanes);
  }

  static typename Kernels::Cached load_cached_lanes(const typename Kernels::CachedLane* const (&entries)[LANES]) {
    const CachedLane* lanes[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      lanes[lane] = reinterpret_cast<const CachedLane*>(entries[lane]);
    }
    return store(load_lanes(lanes));
  }
};

}  // namespace
}  // namespace torvel::ed25519::backend::vector_tests
