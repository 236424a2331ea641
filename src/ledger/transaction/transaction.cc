#include "ledger/transaction/transaction.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string>
#include <variant>

#include "support/fatal.h"

namespace torvel::ledger {

namespace {

void store_u64_le(std::uint64_t value, std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string openssl_error_text() {
  char text[256] = "no error detail";
  if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// Wipes secret bytes however the enclosing scope is left.
class SecretWipe {
 public:
  explicit SecretWipe(std::span<std::uint8_t> secret) : secret_(secret) {}
  SecretWipe(const SecretWipe&) = delete;
  SecretWipe& operator=(const SecretWipe&) = delete;
  ~SecretWipe() { OPENSSL_cleanse(secret_.data(), secret_.size()); }

 private:
  std::span<std::uint8_t> secret_;
};

// Fills `secret` from the calling thread's CSPRNG, in order. OpenSSL's
// private DRBG is per thread and seeded from the operating system on the
// thread's first draw, so drawing a key takes no lock.
void draw_secret_bytes(std::span<std::uint8_t> secret) {
  if (RAND_priv_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
    fatal(FatalKind::entropy_unavailable, "random generator unavailable: " + openssl_error_text());
  }
}

[[noreturn]] void fail_signing(const ed25519::SignError& error) {
  fatal(FatalKind::signing_failed, "signature operation failed: " + error.description);
}

// Tells a GenerationTracer each step's interval: one clock read when made and
// one per finished step, each step starting where the one before ended.
// Without a tracer it reads no clock and does nothing.
class StepClock {
 public:
  using Clock = GenerationTracer::Clock;
  explicit StepClock(GenerationTracer* tracer)
      : tracer_(tracer), step_start_(tracer ? Clock::now() : Clock::time_point{}) {}

  void step_finished(GenerationStep step, std::size_t count) {
    if (!tracer_) return;
    const Clock::time_point now = Clock::now();
    tracer_->step_timed(step, count, step_start_, now);
    step_start_ = now;
  }

 private:
  GenerationTracer* tracer_;
  Clock::time_point step_start_;
};

// append_test_transactions_from_seeds, its steps told to `clock`.
void append_from_seeds(std::uint64_t first_index, std::span<const ed25519::Seed> seeds,
                       std::vector<Transaction>& out, ed25519::SigningBackend backend, StepClock& clock) {
  const std::size_t count = seeds.size();
  ed25519::SigningKeyBatch keys;
  if (const auto error = keys.derive(seeds, backend)) fail_signing(*error);
  clock.step_finished(GenerationStep::derivation, count);

  std::array<SigningMessage, TEST_TRANSACTION_BATCH> messages;
  std::array<std::span<const std::uint8_t>, TEST_TRANSACTION_BATCH> message_views;
  for (std::size_t i = 0; i < count; ++i) {
    messages[i] = signing_message(keys.public_key(i), test_recipient(first_index + i), TRANSFER_AMOUNT);
    message_views[i] = messages[i];
  }
  std::array<Signature, TEST_TRANSACTION_BATCH> signatures;
  if (const auto error = keys.sign(std::span(message_views).first(count), std::span(signatures).first(count))) {
    fail_signing(*error);
  }
  clock.step_finished(GenerationStep::signing, count);

  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(Transaction{keys.public_key(i), test_recipient(first_index + i), TRANSFER_AMOUNT, signatures[i]});
  }
  clock.step_finished(GenerationStep::records, count);
}

}  // namespace

SigningMessage signing_message(const PublicKey& sender, const Address& recipient,
                               std::uint64_t amount) {
  SigningMessage message;
  std::copy(sender.encoding().begin(), sender.encoding().end(), message.begin());
  std::copy(recipient.begin(), recipient.end(), message.begin() + 32);
  store_u64_le(amount, message.data() + 64);
  return message;
}

Address test_recipient(std::uint64_t index) {
  Address recipient{};
  store_u64_le(index + 1, recipient.data());
  return recipient;
}

Transaction make_test_transaction(std::uint64_t index) {
  std::array<std::uint8_t, ed25519::SECRET_KEY_BYTES> seed;
  SecretWipe wipe(seed);
  draw_secret_bytes(seed);
  return make_test_transaction_from_seed(index, seed);
}

Transaction make_test_transaction_from_seed(std::uint64_t index, std::span<const std::uint8_t, 32> seed) {
  auto derived = SigningKey::from_secret(seed);
  if (auto* error = std::get_if<ed25519::SignError>(&derived)) fail_signing(*error);
  const SigningKey& key = std::get<SigningKey>(derived);

  const Address recipient = test_recipient(index);
  const SigningMessage message = signing_message(key.public_key(), recipient, TRANSFER_AMOUNT);
  auto signed_message = key.sign(message);
  if (auto* error = std::get_if<ed25519::SignError>(&signed_message)) fail_signing(*error);
  return Transaction{key.public_key(), recipient, TRANSFER_AMOUNT, std::get<Signature>(signed_message)};
}

void append_test_transactions(std::uint64_t first_index, std::uint64_t count, std::vector<Transaction>& out,
                              ed25519::SigningBackend backend, GenerationTracer* tracer) {
  StepClock clock(tracer);
  std::array<ed25519::Seed, TEST_TRANSACTION_BATCH> seeds;
  static_assert(sizeof(seeds) == TEST_TRANSACTION_BATCH * ed25519::SECRET_KEY_BYTES, "seeds are contiguous");
  SecretWipe wipe(std::span(seeds.data()->data(), sizeof(seeds)));
  for (std::uint64_t done = 0; done < count;) {
    const std::size_t batch = static_cast<std::size_t>(std::min<std::uint64_t>(seeds.size(), count - done));
    // One draw for the whole batch yields index i's 32 bytes before index
    // i + 1's, as drawing per index does; each call into the DRBG costs
    // nearly as much as deriving and signing a key.
    draw_secret_bytes(std::span(seeds.data()->data(), batch * ed25519::SECRET_KEY_BYTES));
    clock.step_finished(GenerationStep::seeds, batch);
    append_from_seeds(first_index + done, std::span(seeds).first(batch), out, backend, clock);
    done += batch;
  }
}

void append_test_transactions_from_seeds(std::uint64_t first_index,
                                         std::span<const ed25519::Seed> seeds,
                                         std::vector<Transaction>& out, ed25519::SigningBackend backend) {
  StepClock untimed(nullptr);
  append_from_seeds(first_index, seeds, out, backend, untimed);
}

}  // namespace torvel::ledger
