// OpenSSL BIGNUM as an independent model of the engine's integers: values of
// little-endian byte strings and of radix-2^51 limbs, the field prime p and
// the group order L.
//
// Thread-safety: the BN_CTX is one per thread.
#pragma once

#include <openssl/bn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace torvel::reference {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline BN_CTX* bn_ctx() {
  struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  };
  thread_local const std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  return ctx.get();
}

inline Bn bn_new() { return Bn(BN_new()); }

inline Bn bn_hex(const char* hex) {
  BIGNUM* b = nullptr;
  if (BN_hex2bn(&b, hex) <= 0) throw std::invalid_argument(std::string("bad hex number: ") + hex);
  return Bn(b);
}

inline Bn bn_word(std::uint64_t w) {
  Bn b = bn_new();
  BN_set_word(b.get(), w);
  return b;
}

inline Bn bn_le(std::span<const std::uint8_t> bytes) {
  return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// The N little-endian bytes of a non-negative b; throws if b needs more.
template <std::size_t N>
std::array<std::uint8_t, N> le_bytes(const BIGNUM* b) {
  std::array<std::uint8_t, N> out{};
  if (BN_bn2lebinpad(b, out.data(), static_cast<int>(N)) != static_cast<int>(N)) {
    throw std::range_error("value does not fit in " + std::to_string(N) + " bytes");
  }
  return out;
}

// a mod m in [0, m).
inline Bn bn_mod(const BIGNUM* a, const BIGNUM* m) {
  Bn r = bn_new();
  BN_nnmod(r.get(), a, m, bn_ctx());
  return r;
}

// p = 2^255 - 19.
inline const BIGNUM* P() {
  static const Bn p = bn_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  return p.get();
}

// L = 2^252 + 27742317777372353535851937790883648493.
inline const BIGNUM* L() {
  static const Bn l = bn_hex("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
  return l.get();
}

// The integer five radix-2^51 limbs stand for, sum v[i] 2^(51 i), not reduced.
inline Bn limb_value(const std::uint64_t (&v)[5]) {
  Bn r = bn_new();
  BN_zero(r.get());
  for (int i = 4; i >= 0; --i) {
    BN_lshift(r.get(), r.get(), 51);
    Bn w = bn_word(v[i]);
    BN_add(r.get(), r.get(), w.get());
  }
  return r;
}

// The value mod p of a field element (anything with five limbs `v`).
template <class Limbs>
Bn field_value(const Limbs& a) {
  return bn_mod(limb_value(a.v).get(), P());
}

// Sum of digits[i] * 2^(log2_base i); digits may be negative.
template <std::size_t N>
Bn recombine(const std::array<std::int8_t, N>& digits, int log2_base) {
  Bn r = bn_new();
  BN_zero(r.get());
  for (std::size_t i = N; i-- > 0;) {
    BN_lshift(r.get(), r.get(), log2_base);
    Bn d = bn_word(static_cast<std::uint64_t>(digits[i] < 0 ? -digits[i] : digits[i]));
    if (digits[i] < 0) {
      BN_sub(r.get(), r.get(), d.get());
    } else {
      BN_add(r.get(), r.get(), d.get());
    }
  }
  return r;
}

}  // namespace torvel::reference
