// Montgomery's batch inversion for the vector backends' fields, written once
// for every lane width: n field elements of LANES lanes each inverted with
// one lane-wise inversion and 3(n - 1) multiplications.
//
// A backend instantiates invert_lanes_batch in its field's translation unit
// (with its instruction-set flags) with a policy type `Field` of internal
// linkage, so the linker can never share an instantiation between backends.
// Field has: Fe, its field element; Mask, its lane mask; nonzero_lanes(a,
// &mask), a carried with its zero lanes replaced by one and `mask` set to
// those lanes; mul(a, b); invert_lanes(a), the lane-wise inverse of a
// nonzero a; select(mask, a, b), a where mask is clear and b where it is
// set; zero().
//
// Thread-safety: pure function over its arguments.
// Constant-time: the same operations whatever the values, zero lanes
// included.
#pragma once

#include <cstddef>
#include <span>

namespace torvel::ed25519::backend {

// out[i] = a[i]^-1 lane by lane, and 0 in the lanes where a[i] is 0.
// In: 1 <= a.size() == out.size(); a and out do not overlap.
template <class Field>
void invert_lanes_batch(std::span<const typename Field::Fe> a, std::span<typename Field::Fe> out) {
  using Fe = typename Field::Fe;
  // out[i] first holds the running product x_0 ... x_i; the backward pass
  // then peels one factor at a time off the inverse of the whole product.
  const std::size_t n = a.size();
  typename Field::Mask zero_mask;
  out[0] = Field::nonzero_lanes(a[0], &zero_mask);
  for (std::size_t i = 1; i < n; ++i) out[i] = Field::mul(out[i - 1], Field::nonzero_lanes(a[i], &zero_mask));
  Fe inverse = Field::invert_lanes(out[n - 1]);  // (x_0 ... x_i)^-1 for i = n - 1 down to 0
  for (std::size_t i = n - 1; i > 0; --i) {
    const Fe x = Field::nonzero_lanes(a[i], &zero_mask);
    out[i] = Field::select(zero_mask, Field::mul(inverse, out[i - 1]), Field::zero());
    inverse = Field::mul(inverse, x);
  }
  Field::nonzero_lanes(a[0], &zero_mask);
  out[0] = Field::select(zero_mask, inverse, Field::zero());
}

}  // namespace torvel::ed25519::backend
