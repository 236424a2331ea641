// The machine steps the field models are written in: lane additions and
// shifts that must not leave their 64- (or 128-) bit lane, subtractions that
// must not go below zero, and the multipliers with the operand widths they
// read: vpmadd52luq / vpmadd52huq (the low 52 bits of each operand, adding
// the low or high half of the 104-bit product), vpmuludq (the low 32 bits of
// each operand, a 64-bit product), vpmullq (the low 64 bits of a product
// that must fit them) and the portable 64 x 64 -> 128-bit product. Each step checks its intervals with the Recorder and returns the
// interval of its result.
//
// Thread-safety: pure functions over the Recorder they are given.
#pragma once

#include <string>
#include <string_view>

#include "interval.h"
#include "recorder.h"

namespace torvel::bounds {

// a + b in a lane of `bits` bits (64, or 128 for the portable accumulators).
Interval lane_add(Recorder& recorder, Interval a, Interval b, int bits, std::string_view what);

// a << n in a lane of `bits` bits.
Interval lane_shift_left(Recorder& recorder, Interval a, int n, int bits, std::string_view what);

// a - b, which must not go below zero.
Interval lane_sub(Recorder& recorder, Interval a, Interval b, std::string_view what);

// acc + the low 52 bits of a b (vpmadd52luq): a and b below 2^52.
Interval madd52lo(Recorder& recorder, Interval acc, Interval a, Interval b, std::string_view what);

// acc + the high 52 bits of a b (vpmadd52huq): a and b below 2^52.
Interval madd52hi(Recorder& recorder, Interval acc, Interval a, Interval b, std::string_view what);

// acc + a b through vpmadd52luq alone, where the code relies on the product
// having no high half: a, b and a b below 2^52.
Interval madd52lo_whole(Recorder& recorder, Interval acc, Interval a, Interval b, std::string_view what);

// a b by vpmuludq: a and b below 2^32.
Interval mul32(Recorder& recorder, Interval a, Interval b, std::string_view what);

// a b by vpmullq, which keeps the low 64 bits, where the code relies on
// the whole product fitting them.
Interval mullo64(Recorder& recorder, Interval a, Interval b, std::string_view what);

// a b of two 64-bit operands into 128 bits.
Interval mul64(Recorder& recorder, Interval a, Interval b, std::string_view what);

// "limb 3", "column 7": names of positions in `what`.
std::string limb_name(int i);
std::string column_name(int k);

}  // namespace torvel::bounds
