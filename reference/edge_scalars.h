// Scalars that stress a fixed-base multiplication's signed radix-16 and
// radix-64 digits (zero, L and its neighbours, the largest accepted value,
// every digit at its most negative or most positive value, carries through
// every position) and a few random ones, each
// with a name for failure messages. Shared by the vector backends' tests of
// their mul_base against the portable one.
//
// Thread-safety: pure functions.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "reference/hex.h"

namespace torvel::reference {

// The 32-byte little-endian scalar of a big-endian hex number.
inline std::array<std::uint8_t, 32> scalar_from_hex(std::string_view big_endian_hex) {
  const std::vector<std::uint8_t> be = from_hex(big_endian_hex);
  std::array<std::uint8_t, 32> le{};
  std::reverse_copy(be.begin(), be.end(), le.begin());
  return le;
}

struct EdgeScalar {
  const char* name;
  std::array<std::uint8_t, 32> value;
};

inline std::vector<EdgeScalar> edge_scalars() {
  std::vector<EdgeScalar> cases = {
      {"zero", std::array<std::uint8_t, 32>{}},
      {"one", scalar_from_hex("01")},
      {"L-1", scalar_from_hex("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ec")},
      {"L", scalar_from_hex("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed")},
      {"2^255-1",
       scalar_from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")},
      // Nibbles 8, 7, 7, ...: every digit -8 (the carry makes each 7 an 8),
      // the top one +8.
      {"digits all -8, top +8",
       scalar_from_hex("7777777777777777777777777777777777777777777777777777777777777778")},
      // Nibbles 8 everywhere: -8, then -7 (8 plus the carry) in every digit.
      {"nibbles all 8",
       scalar_from_hex("0888888888888888888888888888888888888888888888888888888888888888")},
      // Digits +7 everywhere (no carries).
      {"digits all +7",
       scalar_from_hex("7777777777777777777777777777777777777777777777777777777777777777")},
      {"2^254 (pruning's bit)", scalar_from_hex("40" + std::string(62, '0'))},
      {"digit -8 at every fourth position",
       scalar_from_hex("0800080008000800080008000800080008000800080008000800080008000800")},
      // The same extremes for signed radix-64 digits (6-bit groups): groups
      // 32, then 31 everywhere: every digit -32, the top one +4.
      {"radix-64 digits all -32, top +4",
       scalar_from_hex("37df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7e0")},
      // Groups 32 everywhere: -32, then -31 (32 plus the carry) in every digit.
      {"radix-64 groups all 32",
       scalar_from_hex("4820820820820820820820820820820820820820820820820820820820820820")},
      // Digits +31 everywhere (no carries), the top one +7.
      {"radix-64 digits all +31",
       scalar_from_hex("77df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7df7df")},
  };
  std::mt19937_64 rng(0x5eed'ba5e'0f00'0001ULL);
  for (int i = 0; i < 6; ++i) {
    std::array<std::uint8_t, 32> s;
    for (auto& b : s) b = static_cast<std::uint8_t>(rng());
    s[31] &= 0x7f;
    cases.push_back({"random", s});
  }
  return cases;
}

}  // namespace torvel::reference
