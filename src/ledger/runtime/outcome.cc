/*
 * Duplicates failure texts into heap blocks; copying a success allocates nothing.
 */
#include "ledger/runtime/outcome.h"

namespace torvel::ledger {

TransactionOutcome::TransactionOutcome(std::string_view text) : failure_(new char[text.size() + 1]) {
  text.copy(failure_.get(), text.size());
  failure_[text.size()] = '\0';
}

TransactionOutcome::TransactionOutcome(const TransactionOutcome& other) {
  if (!other.is_success()) *this = TransactionOutcome(other.failure_text());
}

TransactionOutcome& TransactionOutcome::operator=(const TransactionOutcome& other) {
  // The copy is complete before the move frees the old text, so a failed allocation changes
  // nothing.
  if (this != &other) *this = TransactionOutcome(other);
  return *this;
}

}  // namespace torvel::ledger
