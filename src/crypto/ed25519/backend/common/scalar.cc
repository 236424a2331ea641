#include "crypto/ed25519/backend/common/scalar.h"

#include <openssl/crypto.h>

namespace torvel::ed25519::backend {
namespace {

using namespace scalar_constants;

using u128 = unsigned __int128;
constexpr std::uint64_t MASK52 = (std::uint64_t{1} << 52) - 1;

struct Limbs {
  std::uint64_t v[5];
};

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t w = 0;
  for (int b = 0; b < 8; ++b) w |= std::uint64_t{p[b]} << (8 * b);
  return w;
}

// Splits 32 bytes into five 52-bit limbs (the top limb gets 48 bits).
Limbs unpack(std::span<const std::uint8_t, 32> in) {
  const std::uint64_t w0 = load64(&in[0]), w1 = load64(&in[8]), w2 = load64(&in[16]),
                      w3 = load64(&in[24]);
  return Limbs{{w0 & MASK52, ((w0 >> 52) | (w1 << 12)) & MASK52,
                ((w1 >> 40) | (w2 << 24)) & MASK52, ((w2 >> 28) | (w3 << 36)) & MASK52,
                w3 >> 16}};
}

// Writes limbs (each < 2^52, value < 2^256) as 32 little-endian bytes.
void pack(const Limbs& a, std::span<std::uint8_t, 32> out) {
  const std::uint64_t w[4] = {a.v[0] | (a.v[1] << 52), (a.v[1] >> 12) | (a.v[2] << 40),
                              (a.v[2] >> 24) | (a.v[3] << 28), (a.v[3] >> 36) | (a.v[4] << 16)};
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<std::uint8_t>(w[i] >> (8 * b));
  }
}

// a - L if a >= L, else a, selected with a mask. In: a < 2L, limbs < 2^52.
Limbs subtract_l_if_above(const Limbs& a) {
  Limbs d;
  std::uint64_t borrow = 0;
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t t = a.v[i] - L_LIMBS[i] - borrow;
    d.v[i] = t & MASK52;
    borrow = t >> 63;
  }
  // borrow = 1 means a < L: keep a.
  const std::uint64_t keep = 0 - borrow;
  Limbs r;
  for (int i = 0; i < 5; ++i) r.v[i] = (a.v[i] & keep) | (d.v[i] & ~keep);
  return r;
}

// Schoolbook product in nine 128-bit columns. In: limbs < 2^52.
void mul_wide(const Limbs& a, const Limbs& b, u128 t[9]) {
  for (int i = 0; i < 9; ++i) t[i] = 0;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) t[i + j] += u128(a.v[i]) * b.v[j];
  }
}

// t / R mod L for t < R * L (nine columns, each < 2^110), result < L.
Limbs montgomery_reduce(const u128 t[9]) {
  std::uint64_t n[5];
  u128 acc = 0;
  // Each step picks n[i] so the running sum is divisible by 2^52, then
  // shifts that zero limb out.
  for (int i = 0; i < 5; ++i) {
    acc += t[i];
    for (int j = 0; j < i; ++j) acc += u128(n[j]) * L_LIMBS[i - j];
    n[i] = (static_cast<std::uint64_t>(acc) * L_FACTOR) & MASK52;
    acc += u128(n[i]) * L_LIMBS[0];
    acc >>= 52;
  }
  Limbs r;
  for (int i = 5; i < 9; ++i) {
    acc += t[i];
    for (int j = i - 4; j < 5; ++j) acc += u128(n[j]) * L_LIMBS[i - j];
    r.v[i - 5] = static_cast<std::uint64_t>(acc) & MASK52;
    acc >>= 52;
  }
  r.v[4] = static_cast<std::uint64_t>(acc);
  // (t + n L) / R < t / R + L < 2L.
  OPENSSL_cleanse(n, sizeof(n));
  return subtract_l_if_above(r);
}

Limbs montgomery_mul(const Limbs& a, const Limbs& b) {
  u128 t[9];
  mul_wide(a, b, t);
  Limbs r = montgomery_reduce(t);
  OPENSSL_cleanse(t, sizeof(t));
  return r;
}

}  // namespace

void scalar_reduce(std::span<const std::uint8_t, 64> in, std::span<std::uint8_t, 32> out) {
  // in = lo + hi * 2^260 with lo the low 260 bits; lo * R / R + hi * R^2 / R.
  const std::uint64_t w[8] = {load64(&in[0]),  load64(&in[8]),  load64(&in[16]),
                              load64(&in[24]), load64(&in[32]), load64(&in[40]),
                              load64(&in[48]), load64(&in[56])};
  Limbs lo, hi;
  for (int i = 0; i < 5; ++i) {
    const int bit = 52 * i;
    lo.v[i] = ((w[bit / 64] >> (bit % 64)) |
               (bit % 64 > 12 ? w[bit / 64 + 1] << (64 - bit % 64) : 0)) & MASK52;
    const int hbit = 260 + 52 * i;
    const int word = hbit / 64, shift = hbit % 64;
    std::uint64_t v = w[word] >> shift;
    if (shift > 12 && word + 1 < 8) v |= w[word + 1] << (64 - shift);
    hi.v[i] = v & MASK52;
  }
  const Limbs lo_r = montgomery_mul(lo, Limbs{{R_MOD_L[0], R_MOD_L[1], R_MOD_L[2], R_MOD_L[3],
                                              R_MOD_L[4]}});
  const Limbs hi_r = montgomery_mul(hi, Limbs{{RR_MOD_L[0], RR_MOD_L[1], RR_MOD_L[2],
                                              RR_MOD_L[3], RR_MOD_L[4]}});
  Limbs sum;
  std::uint64_t c = 0;
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t t = lo_r.v[i] + hi_r.v[i] + c;
    sum.v[i] = t & MASK52;
    c = t >> 52;
  }
  sum.v[4] |= c << 52;
  pack(subtract_l_if_above(sum), out);
  OPENSSL_cleanse(&lo, sizeof(lo));
  OPENSSL_cleanse(&hi, sizeof(hi));
}

void scalar_mul_add(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b,
                    std::span<const std::uint8_t, 32> c, std::span<std::uint8_t, 32> out) {
  Limbs la = unpack(a), lb = unpack(b), lc = unpack(c);
  u128 t[9];
  mul_wide(la, lb, t);
  for (int i = 0; i < 5; ++i) t[i] += lc.v[i];
  // (ab + c) / R, then times R^2 / R brings back (ab + c) mod L.
  const Limbs m = montgomery_reduce(t);
  pack(montgomery_mul(m, Limbs{{RR_MOD_L[0], RR_MOD_L[1], RR_MOD_L[2], RR_MOD_L[3],
                                RR_MOD_L[4]}}),
       out);
  OPENSSL_cleanse(&la, sizeof(la));
  OPENSSL_cleanse(&lb, sizeof(lb));
  OPENSSL_cleanse(&lc, sizeof(lc));
  OPENSSL_cleanse(t, sizeof(t));
}

bool scalar_is_canonical(std::span<const std::uint8_t, 32> s) {
  constexpr std::uint64_t L_WORDS[4] = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0,
                                        0x1000000000000000};
  for (int i = 3; i >= 0; --i) {
    const std::uint64_t w = load64(&s[8 * i]);
    if (w != L_WORDS[i]) return w < L_WORDS[i];
  }
  return false;  // s == L
}

std::array<std::int8_t, 64> signed_radix16(std::span<const std::uint8_t, 32> s) {
  std::array<std::int8_t, 64> e;
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = static_cast<std::int8_t>(s[i] & 15);
    e[2 * i + 1] = static_cast<std::int8_t>(s[i] >> 4);
  }
  // Move each digit from [0, 16] into [-8, 8) by carrying into the next.
  for (int i = 0; i < 63; ++i) {
    const std::int8_t carry = static_cast<std::int8_t>((e[i] + 8) >> 4);
    e[i] = static_cast<std::int8_t>(e[i] - (carry << 4));
    e[i + 1] = static_cast<std::int8_t>(e[i + 1] + carry);
  }
  return e;
}

std::array<std::int8_t, 256> wnaf(std::span<const std::uint8_t, 32> s, int w) {
  std::uint64_t words[5] = {load64(&s[0]), load64(&s[8]), load64(&s[16]), load64(&s[24]), 0};
  std::array<std::int8_t, 256> naf{};
  const std::uint64_t width = std::uint64_t{1} << w;
  const std::uint64_t window_mask = width - 1;
  std::uint64_t carry = 0;
  int pos = 0;
  while (pos < 256) {
    const int idx = pos / 64, bit = pos % 64;
    std::uint64_t bits = words[idx] >> bit;
    if (bit + w > 64) bits |= words[idx + 1] << (64 - bit);
    // The value still to encode is (s >> pos) + carry; its low w bits:
    const std::uint64_t window = carry + (bits & window_mask);
    if ((window & 1) == 0) {
      // Even: digit 0 here; a carry of 1 meeting a 1 bit stays a carry.
      ++pos;
      continue;
    }
    if (window < width / 2) {
      carry = 0;
      naf[pos] = static_cast<std::int8_t>(window);
    } else {
      carry = 1;
      naf[pos] = static_cast<std::int8_t>(static_cast<std::int64_t>(window) -
                                          static_cast<std::int64_t>(width));
    }
    pos += w;
  }
  return naf;
}

}  // namespace torvel::ed25519::backend
