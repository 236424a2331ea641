// The vector backends' operations as test_vector_backends calls them: one
// interface, LaneKernels<Shape>, a table of plain functions over per-lane
// limb arrays, filled in for each backend by vector_kernels_avx2.cc and
// vector_kernels_ifma.cc, the only code of the test compiled with that
// backend's instruction-set flags (both instantiate the one adapter of
// vector_kernels_adapter.h). The header is free of intrinsics and vector
// types, so the test, its GoogleTest registration and everything they
// inline are built without those flags and start on any x86-64 CPU; call a
// backend's functions only where supported() is true for it.
//
// The functions load their limb arrays into the backend's vector types
// exactly as given (nothing carried, nothing checked) and store the results
// exactly as the vector code left them, so a test sees the limbs
// themselves, bounds included.
//
// Thread-safety: pure functions over their arguments (and the calling
// thread's registers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/avx2/lanes.h"
#include "crypto/ed25519/backend/ifma/lanes.h"
#include "crypto/ed25519/backend/lanes/verification_group.h"

namespace torvel::ed25519::backend::vector_tests {

// What the interface's types are made of, per backend: the lanes, the limbs
// of one field element, the layout of the per-lane tables the kernels load
// from (point.h: CachedLane, and a niels table's rows), and the registers
// the scrub probe reads back. The adapter checks the first three against the
// backends' own definitions.
struct Avx2Shape {
  static constexpr std::size_t LANES = avx2::LANES;
  static constexpr std::size_t MAX_GROUPS_PER_CALL = avx2::MAX_GROUPS_PER_CALL;
  static constexpr int LIMBS = 10;  // radix 2^25.5
  using TableWord = std::uint32_t;
  static constexpr int CACHED_LANE_WORDS = 40;
  static constexpr std::size_t CACHED_LANE_ALIGN = 32;
  static constexpr int NIELS_ROW_WORDS = 32;
  static constexpr std::size_t PROBED_REGISTERS = 2;  // xmm0, xmm15
};

struct IfmaShape {
  static constexpr std::size_t LANES = ifma::LANES;
  static constexpr std::size_t MAX_GROUPS_PER_CALL = ifma::MAX_GROUPS_PER_CALL;
  static constexpr int LIMBS = 5;  // radix 2^52
  using TableWord = std::uint64_t;
  static constexpr int CACHED_LANE_WORDS = 24;
  static constexpr std::size_t CACHED_LANE_ALIGN = 64;
  static constexpr int NIELS_ROW_WORDS = 16;
  static constexpr std::size_t PROBED_REGISTERS = 5;  // xmm0, zmm16, zmm31, k1, k7
};

// One register as the scrub probe read it back after setting it to all
// ones: its name and its first word_count 64-bit words. Of xmm0-15 only the
// low 128 bits are read: the compiler may put a vzeroupper before the read,
// which clears the upper halves anyway.
struct ProbedRegister {
  const char* name;
  std::size_t word_count;  // 1 to 8
  std::uint64_t words[8];
};

template <class Shape>
struct LaneKernels {
  static constexpr std::size_t LANES = Shape::LANES;
  static constexpr std::size_t MAX_GROUPS_PER_CALL = Shape::MAX_GROUPS_PER_CALL;
  static constexpr int LIMBS = Shape::LIMBS;
  static constexpr std::size_t PROBED_REGISTERS = Shape::PROBED_REGISTERS;
  // The most elements one invert_batch call takes here.
  static constexpr std::size_t MAX_INVERT_COUNT = 32;

  // LANES field elements: limbs[i][lane] is limb i of lane `lane`, as limb
  // vector i of the backend's element holds it.
  struct Fe {
    std::uint64_t limbs[LIMBS][LANES];
  };
  struct Projective {
    Fe X, Y, Z;
  };
  struct Extended {
    Fe X, Y, Z, T;
  };
  struct Cached {
    Fe y_plus_x, y_minus_x, z2, t2d;
  };
  struct Niels {
    Fe y_plus_x, y_minus_x, xy2d;
  };
  using Bytes = std::uint8_t[LANES][32];

  // The memory of the backend's CachedLane (one lane's entry of a cached
  // table) and of one row of a niels table of single points.
  using TableWord = typename Shape::TableWord;
  struct alignas(Shape::CACHED_LANE_ALIGN) CachedLane {
    TableWord words[Shape::CACHED_LANE_WORDS];
  };
  static constexpr int NIELS_ROW_WORDS = Shape::NIELS_ROW_WORDS;
  using NielsRow = TableWord[NIELS_ROW_WORDS];

  // The backend's VerificationGroup (scalar_mult.h).
  using VerificationGroup = LaneVerificationGroup<LANES>;

  // One field operation of the backend's field.h, or a short composition of
  // them, on a and b (the unary ones ignore b): the vector side of the
  // field cases of the same name.
  struct FieldOperation {
    const char* name;
    Fe (*run)(const Fe& a, const Fe& b);
  };

  const FieldOperation* field_operations;
  std::size_t field_operation_count;

  // field.h: to_bytes, mul, invert_batch (count <= MAX_INVERT_COUNT),
  // select (lane l from b where bit l of take_b is set),
  // from_field_elements, splat, zero and one.
  void (*to_bytes)(const Fe& a, Bytes& out);
  Fe (*mul)(const Fe& a, const Fe& b);
  void (*invert_batch)(const Fe* a, Fe* out, std::size_t count);
  Fe (*select)(unsigned take_b, const Fe& a, const Fe& b);
  Fe (*from_field_elements)(const arith::FieldElement (&lanes)[LANES]);
  Fe (*splat)(const arith::FieldElement& c);
  Fe (*zero)();
  Fe (*one)();

  // point.h, lanes set in `negate` subtracting instead of adding:
  //  - double_point: 2p, to projective;
  //  - double_to_extended: 2p, to extended;
  //  - add_to_double: q + 2p, 2p taken through sum and cached form, the sum
  //    to projective;
  //  - add_cached: p + q, q in cached form, to projective;
  //  - add_niels: p + q, to projective;
  //  - negate: -p.
  // Only X, Y and Z of the extended p are read where the operation starts
  // from projective form (the doublings).
  Projective (*double_point)(const Extended& p);
  Extended (*double_to_extended)(const Extended& p);
  Projective (*add_to_double)(const Extended& q, const Extended& p, unsigned negate);
  Projective (*add_cached)(const Extended& p, const Extended& q, unsigned negate);
  Projective (*add_niels)(const Extended& p, const Niels& q, unsigned negate);
  Extended (*negate)(const Extended& p);

  // point.h's per-lane table access: store_lanes writes lane l of p into
  // *out[l], load_cached_lanes and load_niels_lanes give lane l the entry
  // or row rows[l] points to.
  void (*store_lanes)(const Cached& p, CachedLane* const (&out)[LANES]);
  Cached (*load_cached_lanes)(const CachedLane* const (&entries)[LANES]);
  Niels (*load_niels_lanes)(const NielsRow* const (&rows)[LANES]);

  // scalar_mult.h: the verification kernel on `count` groups (1 <= count
  // <= MAX_GROUPS_PER_CALL, one verdict byte each) and the fixed-base
  // multiplication.
  void (*check_verification_equations)(const VerificationGroup* groups, std::size_t count,
                                       std::uint8_t* verdicts);
  Extended (*mul_base)(const std::uint8_t (&scalars)[LANES][32]);

  // scrub.h: sets the probed registers to all ones, calls
  // scrub_after_secret_kernels() if `scrub`, and reads them back.
  void (*probe_registers)(bool scrub, ProbedRegister (&registers)[PROBED_REGISTERS]);
};

}  // namespace torvel::ed25519::backend::vector_tests

namespace torvel::ed25519::backend::avx2::test_kernels {

const vector_tests::LaneKernels<vector_tests::Avx2Shape>& lane_kernels();

}  // namespace torvel::ed25519::backend::avx2::test_kernels

namespace torvel::ed25519::backend::ifma::test_kernels {

const vector_tests::LaneKernels<vector_tests::IfmaShape>& lane_kernels();

}  // namespace torvel::ed25519::backend::ifma::test_kernels
