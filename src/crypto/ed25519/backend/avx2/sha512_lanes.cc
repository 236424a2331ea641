// Four-lane SHA-512 (FIPS 180-4) on AVX2: register j of the hash state
// holds word j of all four lanes, so each of the 80 rounds is a few dozen
// vector instructions working on four messages at once. AVX2 has no 64-bit
// rotation, so rotations are two shifts and an or, except the rotation by 8
// bits, which is a byte shuffle.
//
// Per block, every lane's padded 128-byte block is assembled in a small
// buffer (the pieces' bytes copied in, then the 0x80 marker and the bit
// length where they fall), loaded, byte-swapped from big-endian words and
// transposed (four 4x4 transposes of 64-bit words) into the lane layout. The
// 16-word message schedule stays in registers and is expanded in place.
// Lanes whose message has fewer blocks than the longest one take no part in
// the state update (blend), so their state stays as it was after their last
// block.
#include "crypto/ed25519/backend/avx2/sha512_lanes.h"

#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "crypto/ed25519/backend/lanes/sha512_constants.h"
#include "crypto/ed25519/backend/lanes/sha512_rounds.h"

namespace torvel::ed25519::backend::avx2 {

namespace {

using sha512_constants::BLOCK_BYTES;
using sha512_constants::INITIAL_STATE;

using Vec = __m256i;

[[gnu::always_inline]] inline Vec xor3(Vec x, Vec y, Vec z) {
  return _mm256_xor_si256(_mm256_xor_si256(x, y), z);
}

template <int N>
[[gnu::always_inline]] inline Vec ror(Vec x) {
  if constexpr (N == 8) {
    // Byte i of each word takes byte i + 1 (mod 8).
    const Vec order = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,  //
                                       1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    return _mm256_shuffle_epi8(x, order);
  } else {
    return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
  }
}

// The SHA-512 functions on four lanes, for the shared rounds.
struct Ops {
  using Vec = __m256i;
  [[gnu::always_inline]] static Vec add(Vec x, Vec y) { return _mm256_add_epi64(x, y); }
  [[gnu::always_inline]] static Vec splat(std::uint64_t k) {
    return _mm256_set1_epi64x(static_cast<long long>(k));
  }
  [[gnu::always_inline]] static Vec big_sigma0(Vec x) { return xor3(ror<28>(x), ror<34>(x), ror<39>(x)); }
  [[gnu::always_inline]] static Vec big_sigma1(Vec x) { return xor3(ror<14>(x), ror<18>(x), ror<41>(x)); }
  [[gnu::always_inline]] static Vec small_sigma0(Vec x) {
    return xor3(ror<1>(x), ror<8>(x), _mm256_srli_epi64(x, 7));
  }
  [[gnu::always_inline]] static Vec small_sigma1(Vec x) {
    return xor3(ror<19>(x), ror<61>(x), _mm256_srli_epi64(x, 6));
  }
  // x ? y : z, bit by bit: z ^ (x & (y ^ z)).
  [[gnu::always_inline]] static Vec choose(Vec x, Vec y, Vec z) {
    return _mm256_xor_si256(z, _mm256_and_si256(x, _mm256_xor_si256(y, z)));
  }
  // (x & y) | (z & (x | y)).
  [[gnu::always_inline]] static Vec majority(Vec x, Vec y, Vec z) {
    return _mm256_or_si256(_mm256_and_si256(x, y), _mm256_and_si256(z, _mm256_or_si256(x, y)));
  }
};

// Runs the compression function on all lanes with message words w (w[t] =
// word t of every lane) and adds the result into the state of the lanes
// whose mask in `active` is all ones.
void compress(Vec (&state)[8], Vec (&w)[16], Vec active) {
  // Plain loops rather than std::copy here and below: a library template
  // instantiated with vector types in two backends' translation units could
  // leave the linker one copy compiled for the other's instructions.
  Vec v[8];
  for (std::size_t i = 0; i < 8; ++i) v[i] = state[i];
  sha512_rounds::compression_rounds<Ops>(v, w);
  for (std::size_t i = 0; i < 8; ++i)
    state[i] = _mm256_blendv_epi8(state[i], Ops::add(state[i], v[i]), active);
}

// Reverses the byte order of every 64-bit word (SHA-512 words are big-endian).
[[gnu::always_inline]] inline Vec byte_swap(Vec x) {
  const Vec order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                     7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  return _mm256_shuffle_epi8(x, order);
}

// Transposes a 4x4 matrix of 64-bit words held as 4 rows: afterwards r[j]
// element i is what r[i] element j was. Pairs of rows interleaved, then
// 128-bit halves exchanged: eight shuffles.
[[gnu::always_inline]] inline void transpose4x4(Vec (&r)[4]) {
  const Vec t0 = _mm256_unpacklo_epi64(r[0], r[1]);  // r0.0 r1.0 | r0.2 r1.2
  const Vec t1 = _mm256_unpackhi_epi64(r[0], r[1]);  // r0.1 r1.1 | r0.3 r1.3
  const Vec t2 = _mm256_unpacklo_epi64(r[2], r[3]);
  const Vec t3 = _mm256_unpackhi_epi64(r[2], r[3]);
  r[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
  r[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
  r[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
  r[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

// Block `index` of the padded message (length bytes, 0x80, zeros, and the
// 128-bit big-endian bit length) that is `blocks` blocks long, into out.
// Only the pieces' own bytes are read.
void padded_block(const Sha512LaneInput& input, std::size_t length, std::size_t blocks, std::size_t index,
                  std::uint8_t (&out)[BLOCK_BYTES]) {
  std::memset(out, 0, BLOCK_BYTES);
  const std::size_t offset = index * BLOCK_BYTES;
  std::size_t piece_start = 0;
  for (const auto& piece : input.pieces) {
    const std::size_t piece_end = piece_start + piece.size();
    const std::size_t lo = std::max(offset, piece_start);
    const std::size_t hi = std::min(offset + BLOCK_BYTES, piece_end);
    if (lo < hi) std::memcpy(out + (lo - offset), piece.data() + (lo - piece_start), hi - lo);
    piece_start = piece_end;
  }
  if (length >= offset && length - offset < BLOCK_BYTES) out[length - offset] = 0x80;
  if (index + 1 == blocks) {
    const std::uint64_t bits_high = static_cast<std::uint64_t>(length) >> 61;
    const std::uint64_t bits_low = static_cast<std::uint64_t>(length) << 3;
    for (int b = 0; b < 8; ++b) {
      out[BLOCK_BYTES - 16 + b] = static_cast<std::uint8_t>(bits_high >> (56 - 8 * b));
      out[BLOCK_BYTES - 8 + b] = static_cast<std::uint8_t>(bits_low >> (56 - 8 * b));
    }
  }
}

}  // namespace

void sha512_lanes(const Sha512LaneInput* inputs, std::size_t count, std::uint8_t (*digests)[64]) {
  assert(count <= LANES);
  const auto message = sha512_rounds::message_blocks<LANES>(inputs, count);

  Vec state[8];
  for (std::size_t j = 0; j < 8; ++j) state[j] = _mm256_set1_epi64x(static_cast<long long>(INITIAL_STATE[j]));

  // Lanes without a block in this round (unused or finished) hash zeros;
  // the blend discards the result.
  alignas(32) std::uint8_t block[LANES][BLOCK_BYTES];
  for (std::size_t index = 0; index < message.most_blocks; ++index) {
    alignas(32) std::int64_t active[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      active[lane] = lane < count && index < message.blocks[lane] ? -1 : 0;
      if (active[lane] != 0) {
        padded_block(inputs[lane], message.length[lane], message.blocks[lane], index, block[lane]);
      } else {
        std::memset(block[lane], 0, BLOCK_BYTES);
      }
    }
    Vec w[16];
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
      Vec rows[LANES];
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        rows[lane] = byte_swap(_mm256_load_si256(reinterpret_cast<const Vec*>(block[lane] + 32 * quarter)));
      }
      transpose4x4(rows);
      for (std::size_t lane = 0; lane < LANES; ++lane) w[4 * quarter + lane] = rows[lane];
    }
    compress(state, w, _mm256_load_si256(reinterpret_cast<const Vec*>(active)));
  }

  // Back from "word j of every lane" to "every word of lane i".
  Vec low[4] = {state[0], state[1], state[2], state[3]};
  Vec high[4] = {state[4], state[5], state[6], state[7]};
  transpose4x4(low);
  transpose4x4(high);
  for (std::size_t lane = 0; lane < count; ++lane) {
    _mm256_storeu_si256(reinterpret_cast<Vec*>(digests[lane]), byte_swap(low[lane]));
    _mm256_storeu_si256(reinterpret_cast<Vec*>(digests[lane] + 32), byte_swap(high[lane]));
  }
}

}  // namespace torvel::ed25519::backend::avx2
