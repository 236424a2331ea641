// The result of executing one transfer: success, or failure owning one of
// the fixed failure texts.
//
// Thread-safety: a plain value; distinct outcomes may be written from
// distinct threads.
#pragma once

#include <memory>
#include <string_view>

namespace torvel::ledger {

inline constexpr std::string_view INVALID_SIGNATURE = "Invalid signature";
inline constexpr std::string_view INSUFFICIENT_FUNDS = "Insufficient funds";
inline constexpr std::string_view BALANCE_OVERFLOW = "Balance overflow";

// One pointer wide (the run keeps an outcome per transaction): null for a
// success, else the text, NUL-terminated, in a heap block of its own that
// copies duplicate. Failure texts hold no NUL byte.
class TransactionOutcome {
 public:
  static TransactionOutcome success() { return TransactionOutcome(); }
  static TransactionOutcome failure(std::string_view text) { return TransactionOutcome(text); }

  TransactionOutcome() = default;  // success
  TransactionOutcome(const TransactionOutcome& other);
  TransactionOutcome(TransactionOutcome&&) noexcept = default;
  TransactionOutcome& operator=(const TransactionOutcome& other);
  TransactionOutcome& operator=(TransactionOutcome&&) noexcept = default;

  bool is_success() const { return failure_ == nullptr; }
  // The failure text; empty for a success.
  std::string_view failure_text() const {
    return failure_ ? std::string_view(failure_.get()) : std::string_view();
  }

 private:
  explicit TransactionOutcome(std::string_view text);

  std::unique_ptr<char[]> failure_;
};
static_assert(sizeof(TransactionOutcome) == sizeof(void*));

}  // namespace torvel::ledger
