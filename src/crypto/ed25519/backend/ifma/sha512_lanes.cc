// Eight-lane SHA-512 (FIPS 180-4) on AVX-512: register j of the hash state
// holds word j of all eight lanes, so each of the 80 rounds is a handful of
// vector instructions working on eight messages at once.
//
// Per block, every lane's padded 128-byte block is read into registers with
// masked loads (one per piece per 64-byte half), byte-swapped from big-endian
// words and transposed (two 8x8 transposes of 64-bit words) into the lane
// layout. The 16-word message schedule stays in registers and is expanded in
// place. Lanes whose message has fewer blocks than the longest one take no
// part in the state update (masked add), so their state stays as it was
// after their last block.
#include "crypto/ed25519/backend/ifma/sha512_lanes.h"

// GCC 12's AVX-512 intrinsics start unmasked operations from a self-initialised
// "undefined" vector, which -Wuninitialized and -Wmaybe-uninitialized report
// wherever they are inlined. The warnings are located in the header, so they
// are silenced for the header's lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__  // a GCC-only warning; Clang would warn about the name
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cassert>

#include "crypto/ed25519/backend/lanes/sha512_constants.h"
#include "crypto/ed25519/backend/lanes/sha512_rounds.h"

namespace torvel::ed25519::backend::ifma {

namespace {

using sha512_constants::BLOCK_BYTES;
using sha512_constants::INITIAL_STATE;

using Vec = __m512i;

// _mm512_ternarylogic_epi64 truth tables for inputs (x, y, z).
constexpr int XOR3 = 0x96;    // x ^ y ^ z
constexpr int CHOOSE = 0xCA;  // x ? y : z, bit by bit
constexpr int MAJORITY = 0xE8;

// The SHA-512 functions on eight lanes, for the shared rounds.
struct Ops {
  using Vec = __m512i;
  [[gnu::always_inline]] static Vec add(Vec x, Vec y) { return _mm512_add_epi64(x, y); }
  [[gnu::always_inline]] static Vec splat(std::uint64_t k) {
    return _mm512_set1_epi64(static_cast<long long>(k));
  }
  [[gnu::always_inline]] static Vec big_sigma0(Vec x) {
    return _mm512_ternarylogic_epi64(_mm512_ror_epi64(x, 28), _mm512_ror_epi64(x, 34),
                                     _mm512_ror_epi64(x, 39), XOR3);
  }
  [[gnu::always_inline]] static Vec big_sigma1(Vec x) {
    return _mm512_ternarylogic_epi64(_mm512_ror_epi64(x, 14), _mm512_ror_epi64(x, 18),
                                     _mm512_ror_epi64(x, 41), XOR3);
  }
  [[gnu::always_inline]] static Vec small_sigma0(Vec x) {
    return _mm512_ternarylogic_epi64(_mm512_ror_epi64(x, 1), _mm512_ror_epi64(x, 8), _mm512_srli_epi64(x, 7),
                                     XOR3);
  }
  [[gnu::always_inline]] static Vec small_sigma1(Vec x) {
    return _mm512_ternarylogic_epi64(_mm512_ror_epi64(x, 19), _mm512_ror_epi64(x, 61),
                                     _mm512_srli_epi64(x, 6), XOR3);
  }
  [[gnu::always_inline]] static Vec choose(Vec x, Vec y, Vec z) {
    return _mm512_ternarylogic_epi64(x, y, z, CHOOSE);
  }
  [[gnu::always_inline]] static Vec majority(Vec x, Vec y, Vec z) {
    return _mm512_ternarylogic_epi64(x, y, z, MAJORITY);
  }
};

// Runs the compression function on all lanes with message words w (w[t] =
// word t of every lane) and adds the result into the state of the lanes in
// `active` only.
void compress(Vec (&state)[8], Vec (&w)[16], __mmask8 active) {
  // Plain loops rather than std::copy here and below: a library template
  // instantiated with vector types in two backends' translation units could
  // leave the linker one copy compiled for the other's instructions.
  Vec v[8];
  for (std::size_t i = 0; i < 8; ++i) v[i] = state[i];
  sha512_rounds::compression_rounds<Ops>(v, w);
  for (std::size_t i = 0; i < 8; ++i) {
    state[i] = _mm512_mask_add_epi64(state[i], active, state[i], v[i]);
  }
}

// Reverses the byte order of every 64-bit word (SHA-512 words are big-endian).
[[gnu::always_inline]] inline Vec byte_swap(Vec x) {
  const Vec order = _mm512_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,  //
                                    8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,  //
                                    8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,  //
                                    8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  return _mm512_shuffle_epi8(x, order);
}

// Transposes an 8x8 matrix of 64-bit words held as 8 rows: afterwards r[j]
// element i is what r[i] element j was. Three stages of eight shuffles:
// pairs of rows, then pairs of pairs, then 256-bit halves.
[[gnu::always_inline]] inline void transpose8x8(Vec (&r)[8]) {
  const Vec t0 = _mm512_unpacklo_epi64(r[0], r[1]);  // columns 0 2 4 6 of rows 0, 1
  const Vec t1 = _mm512_unpackhi_epi64(r[0], r[1]);  // columns 1 3 5 7 of rows 0, 1
  const Vec t2 = _mm512_unpacklo_epi64(r[2], r[3]);
  const Vec t3 = _mm512_unpackhi_epi64(r[2], r[3]);
  const Vec t4 = _mm512_unpacklo_epi64(r[4], r[5]);
  const Vec t5 = _mm512_unpackhi_epi64(r[4], r[5]);
  const Vec t6 = _mm512_unpacklo_epi64(r[6], r[7]);
  const Vec t7 = _mm512_unpackhi_epi64(r[6], r[7]);
  // From two unpacked pairs: the first (low) or second (high) column of each
  // 128-bit lane, giving one column of four rows per 256-bit half.
  const Vec low = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const Vec high = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  const Vec u0 = _mm512_permutex2var_epi64(t0, low, t2);   // columns 0, 4 of rows 0-3
  const Vec u1 = _mm512_permutex2var_epi64(t0, high, t2);  // columns 2, 6 of rows 0-3
  const Vec u2 = _mm512_permutex2var_epi64(t1, low, t3);   // columns 1, 5 of rows 0-3
  const Vec u3 = _mm512_permutex2var_epi64(t1, high, t3);  // columns 3, 7 of rows 0-3
  const Vec u4 = _mm512_permutex2var_epi64(t4, low, t6);   // same for rows 4-7
  const Vec u5 = _mm512_permutex2var_epi64(t4, high, t6);
  const Vec u6 = _mm512_permutex2var_epi64(t5, low, t7);
  const Vec u7 = _mm512_permutex2var_epi64(t5, high, t7);
  // 0x44 joins the low 256-bit halves of both inputs, 0xEE the high halves.
  r[0] = _mm512_shuffle_i64x2(u0, u4, 0x44);
  r[4] = _mm512_shuffle_i64x2(u0, u4, 0xEE);
  r[2] = _mm512_shuffle_i64x2(u1, u5, 0x44);
  r[6] = _mm512_shuffle_i64x2(u1, u5, 0xEE);
  r[1] = _mm512_shuffle_i64x2(u2, u6, 0x44);
  r[5] = _mm512_shuffle_i64x2(u2, u6, 0xEE);
  r[3] = _mm512_shuffle_i64x2(u3, u7, 0x44);
  r[7] = _mm512_shuffle_i64x2(u3, u7, 0xEE);
}

// A 64-bit mask with bits [from, to) set; 0 <= from <= to <= 64.
__mmask64 byte_range_mask(std::size_t from, std::size_t to) {
  const std::uint64_t below_to = to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  return below_to & ~((std::uint64_t{1} << from) - 1);
}

// Bytes [offset, offset + 64) of the padded message as eight 64-bit words in
// host order, where the padded message (length bytes, 0x80, zeros, and the
// 128-bit big-endian bit length) is `blocks` blocks long. Each piece's part
// is read straight into the register with a masked load, so nothing is
// copied through memory; bytes outside the mask are never accessed.
Vec load_padded_row(const Sha512LaneInput& input, std::size_t length, std::size_t blocks,
                    std::size_t offset) {
  Vec row = _mm512_setzero_si512();
  std::size_t piece_start = 0;
  for (const auto& piece : input.pieces) {
    const std::size_t piece_end = piece_start + piece.size();
    const std::size_t lo = std::max(offset, piece_start);
    const std::size_t hi = std::min(offset + 64, piece_end);
    if (lo < hi) {
      // Where message byte `offset` would sit if this piece's bytes were at
      // their message positions; only bytes [lo, hi) are loaded through it.
      const std::uintptr_t base =
          reinterpret_cast<std::uintptr_t>(piece.data()) + offset - piece_start;
      row = _mm512_mask_loadu_epi8(row, byte_range_mask(lo - offset, hi - offset),
                                   reinterpret_cast<const void*>(base));
    }
    piece_start = piece_end;
  }
  if (length >= offset && length - offset < 64) {
    const __mmask64 end_marker = __mmask64{1} << (length - offset);
    row = _mm512_mask_mov_epi8(row, end_marker, _mm512_set1_epi8(static_cast<char>(0x80)));
  }
  row = byte_swap(row);
  if (offset + 64 == blocks * BLOCK_BYTES) {
    // Bit length = length * 8 in words 14 (high) and 15 (low) of the last
    // block, i.e. elements 6 and 7 of its second row.
    const auto bits_low = static_cast<long long>(static_cast<std::uint64_t>(length) << 3);
    const auto bits_high = static_cast<long long>(static_cast<std::uint64_t>(length) >> 61);
    row = _mm512_mask_mov_epi64(row, 0xC0, _mm512_set_epi64(bits_low, bits_high, 0, 0, 0, 0, 0, 0));
  }
  return row;
}

}  // namespace

void sha512_lanes(const Sha512LaneInput* inputs, std::size_t count, std::uint8_t (*digests)[64]) {
  assert(count <= LANES);
  const auto message = sha512_rounds::message_blocks<LANES>(inputs, count);

  Vec state[8];
  for (std::size_t j = 0; j < 8; ++j) {
    state[j] = _mm512_set1_epi64(static_cast<long long>(INITIAL_STATE[j]));
  }

  // Lanes without a block in this round (unused or finished) hash zeros;
  // the masked state update discards the result.
  for (std::size_t index = 0; index < message.most_blocks; ++index) {
    __mmask8 active = 0;
    for (std::size_t lane = 0; lane < count; ++lane) {
      if (index < message.blocks[lane]) active = static_cast<__mmask8>(active | (1u << lane));
    }
    Vec w[16];
    for (std::size_t half = 0; half < 2; ++half) {
      Vec rows[8];
      for (std::size_t lane = 0; lane < 8; ++lane) {
        rows[lane] = (active >> lane) & 1
                         ? load_padded_row(inputs[lane], message.length[lane], message.blocks[lane],
                                           index * BLOCK_BYTES + 64 * half)
                         : _mm512_setzero_si512();
      }
      transpose8x8(rows);
      for (std::size_t lane = 0; lane < LANES; ++lane) w[8 * half + lane] = rows[lane];
    }
    compress(state, w, active);
  }

  // Back from "word j of every lane" to "every word of lane i".
  transpose8x8(state);
  for (std::size_t lane = 0; lane < count; ++lane) {
    _mm512_storeu_si512(digests[lane], byte_swap(state[lane]));
  }
}

}  // namespace torvel::ed25519::backend::ifma
