// Interval models of the portable backend's arithmetic: the radix-2^51 field
// of backend/arith/field.h (products in 64 x 64 -> 128-bit multiplies and
// 128-bit column sums) and the Montgomery steps mod L of
// backend/common/scalar.cc, each written as the code computes it, step for
// step, in the machine steps of machine.h. The AVX2 model uses the carry and
// to_bytes models, as the AVX2 to_bytes hands each lane to them.
//
// Thread-safety: pure functions over the Recorder they are given.
#pragma once

#include "analysis.h"

namespace torvel::bounds::portable_model {

// field.h
Limbs add(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs sub(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs neg(Recorder& recorder, const Limbs& a);
Limbs carry(Recorder& recorder, const Limbs& a);
Limbs mul(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs square(Recorder& recorder, const Limbs& a);
Limbs square_times_two(Recorder& recorder, const Limbs& a);
// The exponent chain of arith::invert itself (exponent_chains.h) over these
// models.
Limbs invert(Recorder& recorder, const Limbs& a);
// The four 64-bit words of the canonical encoding, and back.
Limbs to_bytes(Recorder& recorder, const Limbs& a);
Limbs from_bytes(const Limbs& words);
// point.cc: encode(AffinePoint): y's words with x's parity in bit 255.
Limbs encode(Recorder& recorder, const Limbs& x, const Limbs& y);

// scalar.cc: nine 128-bit columns of weight 2^(52k), five 52-bit limbs.
Limbs mul_wide(Recorder& recorder, const Limbs& a, const Limbs& b);
// t[i] += c[i] for the five limbs of c.
Limbs add_limbs(Recorder& recorder, const Limbs& t, const Limbs& c);
// montgomery_reduce, ending with its subtract_l_if_above.
Limbs montgomery_reduce(Recorder& recorder, const Limbs& t);
// scalar_reduce's sum of two reduced values with carries between limbs.
Limbs add_carried(Recorder& recorder, const Limbs& a, const Limbs& b);
Limbs subtract_l_if_above(Recorder& recorder, const Limbs& a);

}  // namespace torvel::bounds::portable_model
