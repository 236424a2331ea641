#include "crypto/ed25519/backend/dispatch.h"

#include <cstdint>
#include <cstdlib>

#include "crypto/ed25519/backend/portable/sign.h"
#include "crypto/ed25519/backend/portable/verify.h"

// The vector backends exist on x86-64 only; elsewhere the portable backend
// is the only one, and naming another is a caller's fault that aborts.
#if defined(__x86_64__)
#include <cpuid.h>

#include "crypto/ed25519/backend/avx2/sign.h"
#include "crypto/ed25519/backend/avx2/verify.h"
#include "crypto/ed25519/backend/ifma/sign.h"
#include "crypto/ed25519/backend/ifma/verify.h"
#endif

namespace torvel::ed25519::backend {

#if defined(__x86_64__)
namespace {

// XCR0 bits the OS must enable for AVX-512 code to be safe: SSE (1), AVX
// (2), opmask (5), the upper halves of ZMM0-15 (6) and ZMM16-31 (7). Bit 0
// (x87) is always set and not tested.
constexpr std::uint64_t XCR0_AVX512_STATE = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
// XCR0 bits the OS must enable for AVX2 code: SSE (1) and AVX, the upper
// halves of YMM0-15 (2).
constexpr std::uint64_t XCR0_AVX_STATE = (1u << 1) | (1u << 2);

std::uint64_t read_xcr0() {
  std::uint32_t low = 0, high = 0;
  // xgetbv with ecx = 0, written as bytes so no target flag is needed here.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

}  // namespace

bool cpu_has_avx512_ifma() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned OSXSAVE = 1u << 27;
  if ((ecx & OSXSAVE) == 0) return false;
  if ((read_xcr0() & XCR0_AVX512_STATE) != XCR0_AVX512_STATE) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  // The vector code is compiled for F, DQ, IFMA, BW and VL (CPUID.7.0:EBX).
  constexpr unsigned REQUIRED = (1u << 16) | (1u << 17) | (1u << 21) | (1u << 30) | (1u << 31);
  return (ebx & REQUIRED) == REQUIRED;
}

bool cpu_has_avx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned OSXSAVE_AND_AVX = (1u << 27) | (1u << 28);
  if ((ecx & OSXSAVE_AND_AVX) != OSXSAVE_AND_AVX) return false;
  if ((read_xcr0() & XCR0_AVX_STATE) != XCR0_AVX_STATE) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned AVX2 = 1u << 5;  // CPUID.7.0:EBX
  return (ebx & AVX2) != 0;
}
#else
bool cpu_has_avx512_ifma() { return false; }
bool cpu_has_avx2() { return false; }
#endif

bool supported(Kind kind) {
  switch (kind) {
    case Kind::portable:
      return true;
    case Kind::avx512_ifma:
      return cpu_has_avx512_ifma();
    case Kind::avx2:
      return cpu_has_avx2();
  }
  return false;
}

Kind selected_backend() {
  static const Kind chosen = cpu_has_avx512_ifma() ? Kind::avx512_ifma
                             : cpu_has_avx2()      ? Kind::avx2
                                                   : Kind::portable;
  return chosen;
}

std::string_view name(Kind kind) {
  switch (kind) {
    case Kind::portable:
      return "portable";
    case Kind::avx512_ifma:
      return "avx512_ifma";
    case Kind::avx2:
      return "avx2";
  }
  return "portable";
}

std::optional<Kind> kind_named(std::string_view text) {
  for (const Kind kind : ALL_KINDS) {
    if (name(kind) == text) return kind;
  }
  return std::nullopt;
}

void verify_batch(Kind kind, std::span<const VerifyRequest> requests, std::span<bool> results) {
  switch (kind) {
    case Kind::avx512_ifma:
#if defined(__x86_64__)
      ifma::verify_batch(requests, results);
      return;
#else
      std::abort();
#endif
    case Kind::avx2:
#if defined(__x86_64__)
      avx2::verify_batch(requests, results);
      return;
#else
      std::abort();
#endif
    case Kind::portable:
      portable::verify_batch(requests, results);
      return;
  }
}

bool derive_keys(Kind kind, const std::uint8_t (*seeds)[32], std::size_t count, ExpandedKey* keys) {
  switch (kind) {
    case Kind::avx512_ifma:
#if defined(__x86_64__)
      ifma::derive_keys(seeds, count, keys);
      return true;
#else
      std::abort();
#endif
    case Kind::avx2:
#if defined(__x86_64__)
      avx2::derive_keys(seeds, count, keys);
      return true;
#else
      std::abort();
#endif
    case Kind::portable:
      return portable::derive_keys(seeds, count, keys);
  }
  return false;
}

bool sign(Kind kind, const ExpandedKey* keys, const std::span<const std::uint8_t>* messages,
          std::size_t count, std::uint8_t (*signatures)[64]) {
  switch (kind) {
    case Kind::avx512_ifma:
#if defined(__x86_64__)
      ifma::sign(keys, messages, count, signatures);
      return true;
#else
      std::abort();
#endif
    case Kind::avx2:
#if defined(__x86_64__)
      avx2::sign(keys, messages, count, signatures);
      return true;
#else
      std::abort();
#endif
    case Kind::portable:
      return portable::sign(keys, messages, count, signatures);
  }
  return false;
}

}  // namespace torvel::ed25519::backend
