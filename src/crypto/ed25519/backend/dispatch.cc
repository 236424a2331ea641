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

}  // namespace torvel::ed25519::backend

namespace torvel::ed25519 {

bool supported(Backend backend) {
  switch (backend) {
    case Backend::portable:
      return true;
    case Backend::avx512_ifma:
      return backend::cpu_has_avx512_ifma();
    case Backend::avx2:
      return backend::cpu_has_avx2();
  }
  return false;
}

Backend selected_backend() {
  static const Backend chosen = backend::cpu_has_avx512_ifma() ? Backend::avx512_ifma
                                : backend::cpu_has_avx2()      ? Backend::avx2
                                                               : Backend::portable;
  return chosen;
}

std::string_view backend_name(Backend backend) {
  switch (backend) {
    case Backend::portable:
      return "portable";
    case Backend::avx512_ifma:
      return "avx512_ifma";
    case Backend::avx2:
      return "avx2";
  }
  return "portable";
}

std::optional<Backend> backend_named(std::string_view text) {
  for (const Backend backend : BUILT_BACKENDS) {
    if (backend_name(backend) == text) return backend;
  }
  return std::nullopt;
}

}  // namespace torvel::ed25519

namespace torvel::ed25519::backend {
namespace {

// The vector backends' entries cannot fail: only OpenSSL's SHA-512 can.
template <void (*Derive)(std::span<const Seed>, std::span<arith::ExpandedKey>)>
bool derive_always(std::span<const Seed> seeds, std::span<arith::ExpandedKey> keys) {
  Derive(seeds, keys);
  return true;
}
template <void (*Sign)(std::span<const arith::ExpandedKey>, std::span<const std::span<const std::uint8_t>>,
                       std::span<Signature>)>
bool sign_always(std::span<const arith::ExpandedKey> keys, std::span<const std::span<const std::uint8_t>> messages,
                 std::span<Signature> signatures) {
  Sign(keys, messages, signatures);
  return true;
}

constexpr Operations PORTABLE{portable::verify_each, portable::derive_each, portable::sign_each};
#if defined(__x86_64__)
constexpr Operations IFMA{ifma::verify_in_8_lanes, derive_always<ifma::derive_in_8_lanes>,
                          sign_always<ifma::sign_in_8_lanes>};
constexpr Operations AVX2{avx2::verify_in_4_lanes, derive_always<avx2::derive_in_4_lanes>,
                          sign_always<avx2::sign_in_4_lanes>};
#endif

}  // namespace

const Operations& operations(Backend backend) {
  switch (backend) {
    case Backend::portable:
      return PORTABLE;
#if defined(__x86_64__)
    case Backend::avx512_ifma:
      return IFMA;
    case Backend::avx2:
      return AVX2;
#else
    case Backend::avx512_ifma:
    case Backend::avx2:
      break;
#endif
  }
  std::abort();  // a backend this build does not have
}

}  // namespace torvel::ed25519::backend
