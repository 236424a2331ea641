// The 80 rounds of the SHA-512 compression function (FIPS 180-4), written
// once for the multi-lane hashes (ifma/sha512_lanes, avx2/sha512_lanes): each works
// on its vector type, word j of every lane in one register, so one round is
// a handful of vector instructions for all lanes.
//
// A backend instantiates compression_rounds in its own translation unit
// (with its instruction-set flags) with a policy type `Ops`, which must have
// internal linkage so that no instantiation can be shared between backends
// by the linker. Ops has: Vec, the vector type; add(x, y), lane-wise
// addition mod 2^64; splat(k), k in every lane; big_sigma0, big_sigma1,
// small_sigma0, small_sigma1 (x), choose and majority (x, y, z) of FIPS 180-4,
// lane by lane. Everything is inlined: the rounds hold no state of their own.
//
// Thread-safety: pure functions over their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/ed25519/backend/lanes/sha512_constants.h"

namespace torvel::ed25519::backend::sha512_rounds {

// The byte lengths of up to Lanes messages, their lengths in blocks once
// padded, and the most blocks of any: a call runs every lane for
// most_blocks compressions. A template on the lane count, so each backend
// has an instantiation of its own, compiled with its flags.
template <std::size_t Lanes>
struct MessageBlocks {
  std::size_t length[Lanes] = {};
  std::size_t blocks[Lanes] = {};
  std::size_t most_blocks = 0;
};

// The MessageBlocks of inputs[0..count); lanes from count on stay empty.
template <std::size_t Lanes>
MessageBlocks<Lanes> message_blocks(const Sha512LaneInput* inputs, std::size_t count) {
  MessageBlocks<Lanes> out;
  for (std::size_t lane = 0; lane < count; ++lane) {
    for (const auto& piece : inputs[lane].pieces) out.length[lane] += piece.size();
    out.blocks[lane] = sha512_constants::padded_block_count(out.length[lane]);
    if (out.blocks[lane] > out.most_blocks) out.most_blocks = out.blocks[lane];
  }
  return out;
}

namespace detail {

// One round. Rather than shifting eight registers along every round, the
// caller rotates which register plays a..h: only d and h receive new values
// (d + T1 becomes the next e, T1 + T2 the next a).
template <class Ops, class Vec = typename Ops::Vec>
[[gnu::always_inline]] inline void round(Vec a, Vec b, Vec c, Vec& d, Vec e, Vec f, Vec g, Vec& h, Vec w,
                                         std::uint64_t k) {
  const Vec k_plus_w = Ops::add(w, Ops::splat(k));
  const Vec t1 = Ops::add(Ops::add(h, Ops::big_sigma1(e)), Ops::add(Ops::choose(e, f, g), k_plus_w));
  const Vec t2 = Ops::add(Ops::big_sigma0(a), Ops::majority(a, b, c));
  d = Ops::add(d, t1);
  h = Ops::add(t1, t2);
}

// Round J of a group of 16 (J also indexes the 16-word schedule window).
// When Expand, first replaces w[J] = W[t-16] with
// W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16].
template <class Ops, std::size_t J, bool Expand, class Vec = typename Ops::Vec>
[[gnu::always_inline]] inline void step(Vec (&v)[8], Vec (&w)[16], const std::uint64_t* k) {
  if constexpr (Expand) {
    w[J] = Ops::add(Ops::add(w[J], Ops::small_sigma1(w[(J + 14) % 16])),
                    Ops::add(w[(J + 9) % 16], Ops::small_sigma0(w[(J + 1) % 16])));
  }
  // Register v[i] plays the role of working variable (i + J) % 8 ("a" is 0).
  constexpr auto at = [](std::size_t role) { return (role + 8 - J % 8) % 8; };
  round<Ops>(v[at(0)], v[at(1)], v[at(2)], v[at(3)], v[at(4)], v[at(5)], v[at(6)], v[at(7)], w[J], k[J]);
}

// Sixteen rounds with round constants k[0..15]; since 16 is a multiple of 8,
// v[0..7] hold a..h again afterwards.
template <class Ops, bool Expand, class Vec = typename Ops::Vec>
[[gnu::always_inline]] inline void sixteen_rounds(Vec (&v)[8], Vec (&w)[16], const std::uint64_t* k) {
  [&]<std::size_t... J>(std::index_sequence<J...>) {
    (step<Ops, J, Expand>(v, w, k), ...);
  }(std::make_index_sequence<16>{});
}

}  // namespace detail

// The 80 rounds on working variables v (a..h, on entry the state) with
// message words w (w[t] = word t of every lane, expanded in place). The
// caller adds v into the state of the lanes that take part in the block.
template <class Ops, class Vec = typename Ops::Vec>
[[gnu::always_inline]] inline void compression_rounds(Vec (&v)[8], Vec (&w)[16]) {
  using sha512_constants::ROUND_CONSTANTS;
  detail::sixteen_rounds<Ops, false>(v, w, ROUND_CONSTANTS);
  for (std::size_t t = 16; t < 80; t += 16) detail::sixteen_rounds<Ops, true>(v, w, ROUND_CONSTANTS + t);
}

}  // namespace torvel::ed25519::backend::sha512_rounds
