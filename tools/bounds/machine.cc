/*
 * Derives the interval each machine step can yield and hands the step's preconditions to the
 * Recorder. Nothing here branches on the outcome of a check; the interval is returned either way.
 * Multiplier operands are cut to the bits read, while sums, shifts and mullo64 products keep their
 * bound even past the lane width, so later steps see the excess. The 52-bit multiply-adds go
 * through madd52_half for the product and lane_add for the accumulator.
 */
#include "machine.h"

namespace torvel::bounds {

namespace {

std::string with(std::string_view what, std::string_view detail) {
  std::string s(what);
  s += ' ';
  s += detail;
  return s;
}

// The low or high 52 bits of every product of a and b (both below 2^52),
// after checking that the multiplier reads them whole.
Interval madd52_half(Recorder& recorder, Interval a, Interval b, bool high, std::string_view what) {
  recorder.fits(Kind::multiplier_input, a, 52, with(what, "(first operand, 52 bits read)"));
  recorder.fits(Kind::multiplier_input, b, 52, with(what, "(second operand, 52 bits read)"));
  // What the instruction reads: the low 52 bits of each operand.
  const Interval p = product(low_bits(a, 52), low_bits(b, 52));
  // The cut operands give at most (2^52 - 1)^2, so the high half is at most 2^52 - 2. The low half
  // widens to [0, 2^52 - 1] once the products straddle a multiple of 2^52.
  return high ? shift_right(p, 52) : low_bits(p, 52);
}

}  // namespace

Interval lane_add(Recorder& recorder, Interval a, Interval b, int bits, std::string_view what) {
  const Interval r = a + b;
  recorder.fits(Kind::accumulator, r, bits, what);
  return r;
}

Interval lane_shift_left(Recorder& recorder, Interval a, int n, int bits, std::string_view what) {
  const Interval r = shift_left(a, n);
  recorder.fits(Kind::accumulator, r, bits, what);
  return r;
}

Interval lane_sub(Recorder& recorder, Interval a, Interval b, std::string_view what) {
  // The worst pair is the largest b against the smallest a: for a = [10, 20] and b = [3, 8], 10
  // covers 8 and the result is [2, 17].
  recorder.covers(Kind::underflow, b.hi, a.lo, what);
  return difference(a, b);
}

Interval madd52lo(Recorder& recorder, Interval acc, Interval a, Interval b, std::string_view what) {
  return lane_add(recorder, acc, madd52_half(recorder, a, b, false, what), 64, with(what, "(accumulator)"));
}

Interval madd52hi(Recorder& recorder, Interval acc, Interval a, Interval b, std::string_view what) {
  return lane_add(recorder, acc, madd52_half(recorder, a, b, true, what), 64, with(what, "(accumulator)"));
}

Interval madd52lo_whole(Recorder& recorder, Interval acc, Interval a, Interval b, std::string_view what) {
  // With a b below 2^52 the low half is the product itself, so madd52lo then adds its exact
  // interval.
  recorder.fits(Kind::multiplier_input, product(a, b), 52, with(what, "(whole product in the low half)"));
  return madd52lo(recorder, acc, a, b, what);
}

Interval mul32(Recorder& recorder, Interval a, Interval b, std::string_view what) {
  recorder.fits(Kind::multiplier_input, a, 32, with(what, "(first operand, 32 bits read)"));
  recorder.fits(Kind::multiplier_input, b, 32, with(what, "(second operand, 32 bits read)"));
  return product(low_bits(a, 32), low_bits(b, 32));
}

Interval mullo64(Recorder& recorder, Interval a, Interval b, std::string_view what) {
  const Interval r = product(a, b);
  recorder.fits(Kind::multiplier_input, r, 64, with(what, "(whole product in 64 bits)"));
  return r;
}

Interval mul64(Recorder& recorder, Interval a, Interval b, std::string_view what) {
  recorder.fits(Kind::multiplier_input, a, 64, with(what, "(first operand, 64 bits)"));
  recorder.fits(Kind::multiplier_input, b, 64, with(what, "(second operand, 64 bits)"));
  // Operands cut to 64 bits multiply to less than 2^128, so this product does not saturate.
  return product(low_bits(a, 64), low_bits(b, 64));
}

std::string limb_name(int i) { return "limb " + std::to_string(i); }

std::string column_name(int k) { return "column " + std::to_string(k); }

}  // namespace torvel::bounds
