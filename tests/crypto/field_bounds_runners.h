// The engine's real formulas as test_field_bounds runs them, named as the
// bounds analysis (tools/bounds) names its formulas: each runner loads its
// inputs' limbs into the backend's types exactly as given (nothing carried,
// nothing checked), calls the backend's functions as the formula's source
// does, and stores the limbs they return, so the test compares the very
// limbs the code leaves with the intervals the analysis computed.
//
// One table per translation unit: the IFMA and AVX2 formulas in adapters
// built with their backend's instruction-set flags (field_bounds_runners_
// ifma.cc, field_bounds_runners_avx2.cc), the portable formulas and the
// IFMA scalar functions (whose interface is bytes) in field_bounds_runners.cc
// without them. The header is free of intrinsics and vector types; call a
// table's runners only where supported() is true for its backend.
//
// Limb layout: inputs are the formula's inputs in order, lane masks and
// constant inputs left out (a lane mask is the `mask` argument, bit l for
// lane l; constants the runner forms itself, as the callers do); outputs are
// the formula's outputs in order. An element's limb i of lane l is
// limbs[i][l]; an encoding's 64-bit little-endian word i is limbs[i][l]; a
// scalar is five 52-bit limbs (bits 52i .. 52i + 51; the top limb takes the
// rest), and a 64-byte scalar input two such inputs, its bits 0..259 and
// 260..511.
//
// Thread-safety: pure functions over their arguments (and the calling
// thread's registers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvel::ed25519::backend::bounds_runners {

inline constexpr int MAX_LIMBS = 10;
inline constexpr std::size_t MAX_LANES = 8;

struct LaneLimbs {
  std::uint64_t limbs[MAX_LIMBS][MAX_LANES];
};

struct Runner {
  const char* formula;
  void (*run)(const LaneLimbs* inputs, LaneLimbs* outputs, unsigned mask);
};

struct RunnerTable {
  const char* backend;  // the engine's backend_name()
  std::size_t lanes;    // lanes each call fills
  const Runner* runners;
  std::size_t count;
};

// field_bounds_runners.cc
RunnerTable portable_runners();
// The vector backends', built on x86-64 only: field_bounds_runners.cc,
// field_bounds_runners_ifma.cc and field_bounds_runners_avx2.cc.
RunnerTable ifma_scalar_runners();
RunnerTable ifma_runners();
RunnerTable avx2_runners();

}  // namespace torvel::ed25519::backend::bounds_runners
