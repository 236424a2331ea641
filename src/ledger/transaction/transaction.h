// The signed transfer: the Transaction record, the 72-byte message its
// signature covers, and the factory that builds the stress test's workload.
//
// Thread-safety: Transaction is an immutable value once built; any number of
// threads may read one concurrently. make_test_transaction touches only the
// calling thread's random generator and its own stack. A GenerationTracer is
// called only on the thread running the factory it was given to.
//
// Invariants: a Transaction owns no heap memory (a batch is one contiguous
// array), and every record the factory makes verifies against the signing
// message of its own sender, recipient and amount.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/ed25519/batch.h"
#include "crypto/ed25519/ed25519.h"

namespace torvel::ledger {

using PublicKey = ed25519::PublicKey;
using Signature = ed25519::Signature;
using SigningKey = ed25519::SigningKey;

// 32 opaque bytes naming an account. Public-key encodings and addresses are
// keys of one account space.
using Address = std::array<std::uint8_t, 32>;

inline constexpr std::uint64_t TRANSFER_AMOUNT = 100;

inline constexpr std::size_t SIGNING_MESSAGE_BYTES = 72;
using SigningMessage = std::array<std::uint8_t, SIGNING_MESSAGE_BYTES>;

struct Transaction {
  PublicKey sender;      // paying key; its encoding is the paying account's key
  Address recipient;     // receiving account
  std::uint64_t amount;  // units moved from sender to recipient
  Signature signature;   // sender's signature over signing_message(sender, recipient, amount)
};

// The bytes a transfer's signature covers: sender encoding (32), recipient
// (32), amount as unsigned 64-bit little-endian (8). No header or separator.
SigningMessage signing_message(const PublicKey& sender, const Address& recipient,
                               std::uint64_t amount);

// The recipient of the generated transfer at `index`: index + 1 as a
// little-endian 64-bit number in bytes 0..7, zeros in bytes 8..31.
Address test_recipient(std::uint64_t index);

// Builds the generated transfer at `index`: a fresh key pair from 32 bytes of
// the calling thread's CSPRNG, recipient test_recipient(index), amount
// TRANSFER_AMOUNT, signed. Never returns a failure: if the generator cannot be
// seeded or signing fails, the process ends with a fatal diagnostic. All
// secret material is wiped before returning.
Transaction make_test_transaction(std::uint64_t index);

// The steps append_test_transactions takes for each batch, in this order:
// drawing the batch's seeds from the CSPRNG, deriving its key pairs,
// building its messages and signing them, appending its records.
enum class GenerationStep { seeds, derivation, signing, records };

// Hook through which a tool times the steps of append_test_transactions. The
// program passes no tracer, and without one the factory reads no clock. With
// one, the clock is read once at the factory's start and once after each
// step, so the steps' intervals follow one another without gaps.
class GenerationTracer {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~GenerationTracer() = default;
  // `step` ran for a batch of `count` transfers from `start` to `end`.
  virtual void step_timed(GenerationStep step, std::size_t count, Clock::time_point start,
                          Clock::time_point end) = 0;
};

// The transfers at indices first_index .. first_index + count - 1, appended
// to `out` in index order: for each index, in turn, 32 bytes are drawn from
// the calling thread's CSPRNG exactly as make_test_transaction draws them,
// and the record is the one make_test_transaction builds from those bytes.
// Keys are derived and signed TEST_TRANSACTION_BATCH at a time on the
// engine's selected backend (or the one `backend` names). Fatal stops as for
// make_test_transaction; no record of a failed batch is appended. All
// secret material is wiped before returning. A `tracer` is told the time of
// every step of every batch.
void append_test_transactions(std::uint64_t first_index, std::uint64_t count, std::vector<Transaction>& out,
                              ed25519::SigningBackend backend = std::nullopt, GenerationTracer* tracer = nullptr);
inline constexpr std::size_t TEST_TRANSACTION_BATCH = ed25519::SigningKeyBatch::MAX_KEYS;

// The deterministic halves of the two factories, from given secret bytes
// instead of drawn ones: the record make_test_transaction builds for
// `index` when the generator yields `seed`, and the records
// append_test_transactions appends for first_index + i when it yields
// seeds[i] (seeds.size() <= TEST_TRANSACTION_BATCH).
Transaction make_test_transaction_from_seed(std::uint64_t index, std::span<const std::uint8_t, 32> seed);
void append_test_transactions_from_seeds(std::uint64_t first_index,
                                         std::span<const ed25519::Seed> seeds,
                                         std::vector<Transaction>& out,
                                         ed25519::SigningBackend backend = std::nullopt);

}  // namespace torvel::ledger
