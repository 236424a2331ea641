#include "crypto/ed25519/backend/common/scalar_split.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "crypto/ed25519/backend/common/scalar.h"

namespace torvel::ed25519::backend {
namespace {

// Unsigned little-endian integers of N words: remainders (below 8L < 2^256)
// in four words, cofactor magnitudes in three (below 2^129 while Euclid
// runs, below 2^192 for the candidate row after it; see
// split_for_verification).
template <std::size_t N>
using Words = std::array<std::uint64_t, N>;

template <std::size_t N>
int bit_length(const Words<N>& a) {
  for (int i = static_cast<int>(N) - 1; i >= 0; --i) {
    if (a[i] != 0) return 64 * i + 64 - std::countl_zero(a[i]);
  }
  return 0;
}

template <std::size_t N>
bool less(const Words<N>& a, const Words<N>& b) {
  for (int i = static_cast<int>(N) - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// a -= q b (the result must not be negative) and a += q b.
template <std::size_t N>
void sub_multiple(Words<N>& a, const Words<N>& b, std::uint64_t q) {
  unsigned __int128 product_carry = 0;
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < N; ++i) {
    product_carry += static_cast<unsigned __int128>(b[i]) * q;
    const std::uint64_t p = static_cast<std::uint64_t>(product_carry);
    product_carry >>= 64;
    const std::uint64_t d = a[i] - p;
    const std::uint64_t b1 = a[i] < p;
    a[i] = d - borrow;
    borrow = b1 | (d < borrow);
  }
}

template <std::size_t N>
void add_multiple(Words<N>& a, const Words<N>& b, std::uint64_t q) {
  unsigned __int128 carry = 0;
  for (std::size_t i = 0; i < N; ++i) {
    carry += static_cast<unsigned __int128>(b[i]) * q + a[i];
    a[i] = static_cast<std::uint64_t>(carry);
    carry >>= 64;
  }
}

// a -= b (the result must not be negative) and a += b.
template <std::size_t N>
void sub_in_place(Words<N>& a, const Words<N>& b) {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint64_t d = a[i] - b[i];
    const std::uint64_t b1 = a[i] < b[i];
    a[i] = d - borrow;
    borrow = b1 | (d < borrow);
  }
}

template <std::size_t N>
void add_in_place(Words<N>& a, const Words<N>& b) {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint64_t s = a[i] + b[i];
    const std::uint64_t c1 = s < a[i];
    a[i] = s + carry;
    carry = c1 | (a[i] < s);
  }
}

// A 320-bit two's complement integer, for the signed candidate vectors:
// sums and differences of two rows stay below 2^257 in magnitude. Its
// arithmetic is the unsigned one above, modulo 2^320.
using Int320 = Words<5>;

Int320 add(Int320 a, const Int320& b) {
  add_in_place(a, b);
  return a;
}

Int320 sub(Int320 a, const Int320& b) {
  sub_in_place(a, b);
  return a;
}

bool negative(const Int320& a) { return (a[4] >> 63) != 0; }

Int320 magnitude(const Int320& a) { return negative(a) ? sub(Int320{}, a) : a; }

// The candidates' bound: magnitudes below 2^MAX_BITS keep v below L.
constexpr int MAX_BITS = 252;

// Euclid stops once the remainder is below 2^HALF_BITS, about sqrt(8L).
constexpr int HALF_BITS = 127;

// Bits shift .. shift + 63 of a.
template <std::size_t N>
std::uint64_t bits_at(const Words<N>& a, int shift) {
  const std::size_t word = static_cast<std::size_t>(shift / 64);
  const int bit = shift % 64;
  std::uint64_t x = word < N ? a[word] >> bit : 0;
  if (bit != 0 && word + 1 < N) x |= a[word + 1] << (64 - bit);
  return x;
}

// a * 2^shift, for values whose result fits.
template <std::size_t N>
void shift_left(const Words<N>& a, int shift, Words<N>& out) {
  const std::size_t words = static_cast<std::size_t>(shift / 64);
  const int bits = shift % 64;
  for (std::size_t i = 0; i < N; ++i) {
    std::uint64_t x = i >= words ? a[i - words] << bits : 0;
    if (bits != 0 && i > words) x |= a[i - words - 1] >> (64 - bits);
    out[i] = x;
  }
}

template <std::size_t N>
void halve(Words<N>& a) {
  for (std::size_t i = 0; i + 1 < N; ++i) a[i] = (a[i] >> 1) | (a[i + 1] << 63);
  a[N - 1] >>= 1;
}

constexpr std::size_t R_WORDS = 4;
constexpr std::size_t T_WORDS = 3;

// A row of the extended Euclidean algorithm on (8L, k): remainder r and the
// magnitude of its cofactor t, r = t k (mod 8L). The cofactors' signs
// alternate from row to row, so their magnitudes only ever add.
struct Row {
  Words<R_WORDS> r;
  Words<T_WORDS> t;
};

// One Euclidean step: a.r becomes a.r mod b.r (0 < b.r <= a.r) and
// |a.t| grows by the quotient times |b.t|. The quotient comes from the top
// 64 bits of both remainders when it has at most about 32 bits (nearly
// always: it is below 4 three times in four), estimated low by a few units
// and then corrected; a longer one is subtracted bit by bit, each shifted
// cofactor at most 2 * 8L / b.r.
void reduce_by(Row& a, const Row& b) {
  const int a_bits = bit_length(a.r), b_bits = bit_length(b.r);
  if (a_bits - b_bits <= 32 && a_bits >= 64) {
    // Equal lengths leave a quotient of 1: subtraction alone is cheaper
    // than dividing.
    if (a_bits != b_bits) {
      const int shift = a_bits - 64;
      const std::uint64_t top = bits_at(b.r, shift);
      const std::uint64_t estimate = top == ~std::uint64_t{0} ? 0 : bits_at(a.r, shift) / (top + 1);
      sub_multiple(a.r, b.r, estimate);
      add_multiple(a.t, b.t, estimate);
    }
    while (!less(a.r, b.r)) {
      sub_in_place(a.r, b.r);
      add_in_place(a.t, b.t);
    }
    return;
  }
  int shift = a_bits - b_bits;
  Row shifted;
  shift_left(b.r, shift, shifted.r);
  shift_left(b.t, shift, shifted.t);
  for (;;) {
    if (!less(a.r, shifted.r)) {
      sub_in_place(a.r, shifted.r);
      add_in_place(a.t, shifted.t);
    }
    if (shift-- == 0) return;
    halve(shifted.r);
    halve(shifted.t);
  }
}

// a * x + b * y for signed single words a, b (|a|, |b| <= 2^62) and
// remainders x, y, whose result is known to be a remainder again (not
// negative, below 2^256).
Words<R_WORDS> combine(std::int64_t a, const Words<R_WORDS>& x, std::int64_t b, const Words<R_WORDS>& y) {
  Words<R_WORDS> out;
  __int128 acc = 0;
  for (std::size_t i = 0; i < R_WORDS; ++i) {
    acc += static_cast<__int128>(a) * static_cast<__int128>(x[i]) + static_cast<__int128>(b) * static_cast<__int128>(y[i]);
    out[i] = static_cast<std::uint64_t>(acc);
    acc >>= 64;
  }
  return out;
}

// |a| |x| + |b| |y| for cofactor magnitudes: the magnitude of a x + b y when
// the two terms have the same sign, as they do for consecutive rows.
Words<T_WORDS> combine_magnitudes(std::int64_t a, const Words<T_WORDS>& x, std::int64_t b,
                                  const Words<T_WORDS>& y) {
  Words<T_WORDS> out = {};
  add_multiple(out, x, static_cast<std::uint64_t>(a < 0 ? -a : a));
  add_multiple(out, y, static_cast<std::uint64_t>(b < 0 ? -b : b));
  return out;
}

// Lehmer's acceleration: runs Euclid's steps on the leading 62 bits of
// both remainders, keeping the 2x2 matrix of single-word cofactors, as long
// as each quotient is certain (Knuth's test: the quotients from both ends of
// the leading words' error intervals agree) and the new remainder stays at
// or above 2^(HALF_BITS + 1) whatever the discarded bits were; then applies
// the matrix to the full rows once. Returns the number of steps taken, 0 if
// not even the first was certain. In: previous.r > current.r >
// 2^HALF_BITS.
int lehmer_steps(Row& previous, Row& current) {
  constexpr int LEAD_BITS = 62;
  // previous.r > 2^HALF_BITS, so the shift is at least 66.
  const int shift = bit_length(previous.r) - LEAD_BITS;
  std::int64_t x = static_cast<std::int64_t>(bits_at(previous.r, shift));
  std::int64_t y = static_cast<std::int64_t>(bits_at(current.r, shift));
  const std::int64_t floor_y = shift <= HALF_BITS + 1 ? std::int64_t{1} << (HALF_BITS + 1 - shift) : 1;
  std::int64_t a = 1, b = 0, c = 0, d = 1;
  int steps = 0;
  for (;;) {
    if (y + c == 0 || y + d == 0) break;
    const std::int64_t q = (x + a) / (y + c);
    if (q != (x + b) / (y + d)) break;
    const std::int64_t next_c = a - q * c, next_d = b - q * d, next_y = x - q * y;
    // The true remainder is at least (next_y - |next_c| - |next_d|) 2^shift.
    const std::int64_t margin = next_y - (next_c < 0 ? -next_c : next_c) - (next_d < 0 ? -next_d : next_d);
    if (margin < floor_y) break;
    a = c;
    b = d;
    c = next_c;
    d = next_d;
    x = y;
    y = next_y;
    ++steps;
  }
  if (steps == 0) return 0;
  const Row rows[2] = {previous, current};
  previous.r = combine(a, rows[0].r, b, rows[1].r);
  current.r = combine(c, rows[0].r, d, rows[1].r);
  previous.t = combine_magnitudes(a, rows[0].t, b, rows[1].t);
  current.t = combine_magnitudes(c, rows[0].t, d, rows[1].t);
  return steps;
}

// A lattice vector in signed form: r = t k (mod 8L).
struct Vector {
  Int320 r{}, t{};
};

// The row as a signed vector, its cofactor negated when t_negative.
Vector signed_vector(const Row& row, bool t_negative) {
  Vector v;
  for (std::size_t i = 0; i < R_WORDS; ++i) v.r[i] = row.r[i];
  for (std::size_t i = 0; i < T_WORDS; ++i) v.t[i] = row.t[i];
  if (t_negative) v.t = sub(Int320{}, v.t);
  return v;
}

// The larger bit length of |r| and |t|: how many doublings the vector costs.
int cost(const Vector& c) {
  return std::max(bit_length(magnitude(c.r)), bit_length(magnitude(c.t)));
}

void to_bytes(const Int320& a, std::uint8_t (&out)[32]) {
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<std::uint8_t>(a[i] >> (8 * b));
  }
}

}  // namespace

SplitScalar split_for_verification(std::span<const std::uint8_t, 32> k) {
  Row previous{{0xc09318d2e7ae9f68, 0xa6f7cef517bce6b2, 0, 0x8000000000000000}, {0, 0, 0}};  // 8L = 0 k
  Row current{{0, 0, 0, 0}, {1, 0, 0}};                                                         // k = 1 k
  for (std::size_t i = 0; i < R_WORDS; ++i) {
    for (int b = 0; b < 8; ++b) current.r[i] |= std::uint64_t{k[8 * i + b]} << (8 * b);
  }
  const Row trivial = current;
  bool current_negative = false;  // the sign of current's cofactor; previous has the other

  // Euclid until the remainder drops below 2^HALF_BITS. While it runs the
  // divisor is at least 2^HALF_BITS, so every cofactor stays below
  // 2 * 8L / 2^HALF_BITS = 2^129 (and the first short remainder's cofactor
  // below 8L / 2^HALF_BITS).
  while (bit_length(current.r) > HALF_BITS) {
    const int steps = lehmer_steps(previous, current);
    if (steps != 0) {
      if (steps % 2 != 0) current_negative = !current_negative;
      continue;
    }
    reduce_by(previous, current);
    std::swap(previous, current);
    current_negative = !current_negative;
  }

  // previous and current form a basis of the lattice, so at least one of
  // them has an odd t; the next remainder and the sums of neighbours are
  // often shorter still. Take the cheapest candidate with odd t.
  const Vector now = signed_vector(current, current_negative);
  const Vector before = signed_vector(previous, !current_negative);
  const auto plus = [](const Vector& a, const Vector& b) { return Vector{add(a.r, b.r), add(a.t, b.t)}; };
  const auto minus = [](const Vector& a, const Vector& b) { return Vector{sub(a.r, b.r), sub(a.t, b.t)}; };
  Vector candidates[7] = {now, before, plus(now, before), minus(now, before)};
  int count = 4;
  // The next row's cofactor is about 8L / current.r: worth a candidate only
  // for a long current.r, and then (below 2 * 8L / 2^65) within three words.
  if (bit_length(current.r) > 65) {
    Row next_row = previous;
    reduce_by(next_row, current);
    const Vector next = signed_vector(next_row, !current_negative);
    candidates[count++] = next;
    candidates[count++] = plus(next, now);
    candidates[count++] = minus(next, now);
  }
  const Vector* best = nullptr;
  int best_cost = MAX_BITS + 1;
  for (int i = 0; i < count; ++i) {
    if ((candidates[i].t[0] & 1) == 0) continue;
    const int c = cost(candidates[i]);
    if (c < best_cost) {
      best = &candidates[i];
      best_cost = c;
    }
  }

  Vector chosen;
  if (best != nullptr) {
    chosen = *best;
  } else {  // the trivial split u = k, v = 1
    chosen = signed_vector(trivial, false);
    best_cost = bit_length(trivial.r);
  }
  if (negative(chosen.t)) chosen = Vector{sub(Int320{}, chosen.r), sub(Int320{}, chosen.t)};
  SplitScalar split{};
  split.u_negative = negative(chosen.r);
  to_bytes(magnitude(chosen.r), split.u_magnitude);
  to_bytes(chosen.t, split.v);
  split.bits = std::max(best_cost, 1);
  return split;
}

HalfSizeScalars half_size_scalars(std::span<const std::uint8_t, 32> k, std::span<const std::uint8_t, 32> s) {
  HalfSizeScalars scalars{};
  scalars.split = split_for_verification(k);
  std::uint8_t w[32];
  const std::uint8_t zero[32] = {};
  scalar_mul_add(scalars.split.v, s, zero, w);
  std::copy(w, w + 16, scalars.w_low);
  std::copy(w + 16, w + 32, scalars.w_high);
  return scalars;
}

}  // namespace torvel::ed25519::backend
