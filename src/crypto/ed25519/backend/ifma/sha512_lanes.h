// SHA-512 of up to 8 independent messages at once, one message per 64-bit
// lane of an AVX-512 register, for the 8-lane verification backend: each
// lane hashes its own R || A || M.
//
// Only the .cc file is compiled with AVX-512 flags; this header holds no
// intrinsics, so any translation unit may include it. Calling sha512_lanes is
// allowed only where backend::cpu_has_avx512_ifma() is true (see
// dispatch.h); elsewhere it faults with an illegal instruction.
//
// Thread-safety: pure function over its arguments; concurrent calls are safe.
// Invariants: for public input only. Message words and hash state may be
// left in registers and stack spill slots unwiped (unlike sha512_secret).
// The batch signing path (sign.h) hashes secrets with it only by following
// up with scrub_after_secret_kernels (scrub.h), once per call.
// Reads exactly the pieces' bytes: nothing before or after a piece is
// touched, whatever its alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/ifma/lanes.h"
#include "crypto/ed25519/backend/lanes/sha512_constants.h"

namespace torvel::ed25519::backend::ifma {

// Writes digests[i] = SHA-512(inputs[i].pieces[0] || pieces[1] || pieces[2])
// for every i < count; digests[count..7] are not touched. Requires
// count <= LANES. Lanes may differ in length: all lanes are run for
// as many 128-byte blocks as the longest message needs, and a lane whose
// message is shorter keeps its state through the blocks it does not have.
// Cost: one 8-lane compression per block of the longest padded message
// (ceil((max_length + 17) / 128) compressions), plus per block up to six
// masked loads per lane and two 8x8 word transposes. Eight 136-byte messages
// take two compressions, about a quarter of the time OpenSSL takes to hash
// them one at a time.
void sha512_lanes(const Sha512LaneInput* inputs, std::size_t count, std::uint8_t (*digests)[64]);

}  // namespace torvel::ed25519::backend::ifma
