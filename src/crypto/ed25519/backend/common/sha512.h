// SHA-512 over a concatenation of byte strings, computed by OpenSSL libcrypto.
//
// A layer shared by the backends that hash one message at a time (the
// portable backend, signing in ed25519.cc); the vector backends hash a lane
// group at once with their own sha512_lanes.h.
//
// Ed25519 hashes R || A || M and prefix || M; hashing the pieces in sequence
// avoids copying the message into a concatenation buffer, so the cost does
// not depend on how the pieces are laid out.
//
// Thread-safety: callable from any number of threads at once. The SHA-512
// algorithm object is fetched once per process (immutable and shared); for
// public inputs each thread keeps one digest context and reinitialises it on
// every call, which costs far less than allocating a context per call.
// Invariants: a reused context never carries state from one call into the
// next (every call starts with a full initialisation); hashes of secret input
// use a context of their own that OpenSSL wipes when it is freed, so no copy
// of secret hash state outlives the call.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace torvel::ed25519::backend {

inline constexpr std::size_t SHA512_BYTES = 64;

// Writes SHA-512(pieces[0] || pieces[1] || ...) to digest and returns true;
// returns false if OpenSSL fails (digest is then unspecified; see
// sha512_take_error). Cost: the hash itself plus one context reinitialisation.
[[nodiscard]] bool sha512(std::initializer_list<std::span<const std::uint8_t>> pieces,
                          std::span<std::uint8_t, SHA512_BYTES> digest);

// As sha512, for input containing secrets (seeds, nonce prefixes): the
// hash state is wiped before returning. Cost: sha512 plus one context
// allocation and free.
[[nodiscard]] bool sha512_secret(std::initializer_list<std::span<const std::uint8_t>> pieces,
                                 std::span<std::uint8_t, SHA512_BYTES> digest);

// Describes the failure behind this thread's last false from sha512 or
// sha512_secret, taken
// from (and clearing) this thread's OpenSSL error queue.
std::string sha512_take_error();

}  // namespace torvel::ed25519::backend
