// Interval models of the AVX-512 IFMA backend's arithmetic: the radix-2^52
// field of backend/ifma/field.h and the Montgomery steps mod L of
// backend/ifma/scalar.cc, each written as the code computes one lane, step
// for step, in the machine steps of machine.h.
//
// Thread-safety: pure functions over the Recorder they are given.
#pragma once

#include "analysis.h"

namespace torvel::bounds::ifma_model {

// field.h
Limbs add(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs sub(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs sub_wide(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs neg(Recorder& recorder, const Limbs& a);
Limbs sub_biased(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs carry(Recorder& recorder, const Limbs& a);
Limbs mul_lazy(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs mul(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs square_lazy(Recorder& recorder, const Limbs& a);
Limbs square(Recorder& recorder, const Limbs& a);
Limbs square_lazy_biased(Recorder& recorder, const Limbs& a);
Limbs square_times_two_lazy_biased(Recorder& recorder, const Limbs& a);
// From five radix-2^51 limbs (repack51to52, as from_field_elements and
// splat do).
Limbs from_field_elements(Recorder& recorder, const Limbs& portable);
// The four 64-bit words of the canonical encoding.
Limbs to_bytes(Recorder& recorder, const Limbs& a);
// Every output of invert_batch is a product of two values of `factor`'s
// limbs (or zero); a itself is carried first.
Limbs invert_batch(Recorder& recorder, const Limbs& a, const Limbs& factor);

// scalar.cc: ten columns of weight 2^(52k), five 52-bit limbs.
Limbs zero_columns();
// z plus the columns of a b.
Limbs add_product_columns(Recorder& recorder, const Limbs& a, const Limbs& b, const Limbs& z);
// z[i] += c[i] for the five limbs of c.
Limbs add_limbs(Recorder& recorder, const Limbs& z, const Limbs& c);
Limbs montgomery_reduce(Recorder& recorder, const Limbs& z);
// subtract_l_if_above is the portable one's limb for limb
// (portable_model::subtract_l_if_above).

}  // namespace torvel::bounds::ifma_model
