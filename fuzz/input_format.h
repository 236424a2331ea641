// The layouts the fuzz targets read their inputs in, shared with the seed
// writer so the seeds it makes mean what it intends. Every field is read with
// FuzzInput (missing bytes are zeros); selector bytes are taken modulo the
// number of choices, so every byte string is a valid input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvel::fuzz {

// fuzz_verify: [mode] [batch layout] then the mode's body.
//  - raw:         [key 32] [signature 64] [message: the rest]
//  - mutated:     [key index + S multiple] [key xor 32] [signature xor 64]
//                 [message: the rest]; a fixed key signs the message, then
//                 S gets the multiple of L added and the xors are applied.
//  - mixed_order: [a 32] [r 32] [torsion indices] [message: the rest]; key
//                 [a]B + T_A and R = [r]B + T_R, signed honestly.
// Batch layout: the case sits at position (byte >> 4) % n of a batch of
// n = 1 + (byte & 15) requests on the vector backend, among fillers.
enum class VerifyMode : std::uint8_t { raw, mutated, mixed_order, count };
inline constexpr std::size_t VERIFY_SIGNING_KEYS = 4;

// fuzz_arithmetic: [selector] [wide 64] [limbs a 5 x 8] [limbs b 5 x 8].
inline constexpr std::size_t ARITHMETIC_INPUT_BYTES = 1 + 64 + 40 + 40;

// fuzz_sign: [count - 1, modulo SIGN_BATCH_MAX] then per entry [seed 32]
// [message length] [message: that many bytes]. All entries are derived and
// signed in one call per backend: entry i sits in lane i % 8 of group i / 8.
inline constexpr std::size_t SIGN_BATCH_MAX = 24;  // three 8-lane groups

// fuzz_runtime: a sequence of operations, each [operation] then its fields.
//  - set_account: [address] [balance kind] [value 8] [shape]; the shape byte
//                 gives the data length (low 2 bits; the bytes equal the
//                 shape), the owner (address (shape >> 2) modulo
//                 RUNTIME_ADDRESSES) and the flag (top bit)
//  - transfer:    [transfer body]
//  - batch:       [count - 1, modulo BATCH_MAX] [verifier] [transfer body] x count
// Transfer body: [sender] [recipient] [amount kind] [amount offset 2]
//                [signature kind; the quotient picks the flipped bit]
enum class RuntimeOp : std::uint8_t { set_account, transfer, batch, count };
inline constexpr std::size_t RUNTIME_KEYS = 5;       // the senders
inline constexpr std::size_t RUNTIME_ADDRESSES = 7;  // the keys and two plain addresses
inline constexpr std::size_t BATCH_MAX = 80;         // above one 64-transfer chunk

// A stored balance: the value itself, the largest balance less the value's
// low 16 bits, or INITIAL_BALANCE less them.
enum class BalanceKind : std::uint8_t { value, near_max, near_initial, count };

// An amount relative to the accounts it touches, less or plus the offset:
// at and above the sender's funds, at and above the recipient's headroom
// below the largest balance.
enum class AmountKind : std::uint8_t {
  offset,                    // the offset itself
  sender_funds_less,         // funds - offset (at the funds for offset 0)
  above_sender_funds,        // funds + 1 + offset
  recipient_headroom_less,   // headroom - offset (credits to the maximum)
  above_recipient_headroom,  // headroom + 1 + offset (overflows)
  count
};

// The signature a transfer carries: the sender's own, or one made invalid
// after signing.
enum class SignatureKind : std::uint8_t {
  valid,
  bit_flipped,   // one bit of R or S flipped
  other_amount,  // the sender's signature over amount ^ 1
  other_signer,  // another key's signature over the same message
  s_plus_l,      // S + L: the same equation, S out of range
  count
};

// The batch's verifier: the selected backend's, or the portable one forced.
enum class BatchVerifierKind : std::uint8_t { selected, portable, count };

template <class Enum>
Enum pick(std::uint8_t byte) {
  return static_cast<Enum>(byte % static_cast<std::uint8_t>(Enum::count));
}

}  // namespace torvel::fuzz
