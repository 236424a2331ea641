// What every fuzz target shares: reading its input as a stream of fields,
// and stopping with a readable report when a check fails.
//
// A failed check prints one report to standard error and aborts, which
// libFuzzer records as a crash (saving the input) and which fails a replay
// under ctest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace torvel::fuzz {

[[noreturn]] inline void fail(const std::string& report) {
  std::fprintf(stderr, "fuzz check failed: %s\n", report.c_str());
  std::fflush(stderr);
  std::abort();
}

// The input read front to back. Reading past the end yields zero bytes, so
// every byte string is a valid input and a short one means "zeros after".
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return offset_ >= size_; }

  std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }

  template <std::size_t N>
  std::array<std::uint8_t, N> bytes() {
    std::array<std::uint8_t, N> out{};
    for (auto& b : out) b = byte();
    return out;
  }

  // Little-endian.
  std::uint64_t u64() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{byte()} << (8 * i);
    return value;
  }
  std::uint16_t u16() {
    const std::uint8_t low = byte();
    return static_cast<std::uint16_t>(low | byte() << 8);
  }

  // Everything not read yet.
  std::span<const std::uint8_t> rest() {
    const std::size_t start = offset_ < size_ ? offset_ : size_;
    offset_ = size_;
    return {data_ + start, size_ - start};
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace torvel::fuzz
