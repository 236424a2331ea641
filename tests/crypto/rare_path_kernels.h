// The vector code test_vector_rare_paths needs beyond vector_kernels.h's
// interface: the AVX2 field's pow22523, the core of the square root with
// which the AVX2 verification kernel decodes R. Its definition is the only
// code of the test compiled with the AVX2 flag (rare_path_kernels_avx2.cc);
// call it only where supported(Backend::avx2).
//
// Thread-safety: a pure function.
#pragma once

#include "vector_kernels.h"

namespace torvel::ed25519::backend::avx2::test_kernels {

// pow22523 of avx2/field.h on the four lanes of `a`, its limbs loaded and
// the result's stored exactly as vector_kernels.h's functions do.
vector_tests::LaneKernels<vector_tests::Avx2Shape>::Fe pow22523_lanes(
    const vector_tests::LaneKernels<vector_tests::Avx2Shape>::Fe& a);

}  // namespace torvel::ed25519::backend::avx2::test_kernels
