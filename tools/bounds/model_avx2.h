// Interval models of the AVX2 backend's radix-2^25.5 field
// (backend/avx2/field.h): ten limbs of alternately 26 and 25 bits, products
// by vpmuludq (the low 32 bits of each operand) with the factors 2 (odd
// limb times odd limb) and 19 (wrapped products) folded into the operands,
// carries in the code's interleaved order, each written as the code computes
// one lane, step for step, in the machine steps of machine.h.
//
// Thread-safety: pure functions over the Recorder they are given.
#pragma once

#include "analysis.h"

namespace torvel::bounds::avx2_model {

Limbs add(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs sub(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs neg(Recorder& recorder, const Limbs& a);
Limbs carry(Recorder& recorder, const Limbs& a);
Limbs mul(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs square(Recorder& recorder, const Limbs& a);
Limbs square_times_two(Recorder& recorder, const Limbs& a);
// From five radix-2^51 limbs, each split into a 26-bit and a 25-bit limb
// (from_field_elements and splat).
Limbs from_field_elements(const Limbs& portable);
// The four 64-bit words of the canonical encoding: each lane joined into
// radix-2^51 limbs and handed to the portable carry and to_bytes.
Limbs to_bytes(Recorder& recorder, const Limbs& a);
// Every output of invert_batch is a product of two values of `factor`'s
// limbs, a conversion of a portable element of `portable`'s limbs, or zero;
// a itself is carried first.
Limbs invert_batch(Recorder& recorder, const Limbs& a, const Limbs& factor, const Limbs& portable);

}  // namespace torvel::bounds::avx2_model
