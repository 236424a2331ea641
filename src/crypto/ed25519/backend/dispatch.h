// The one place that decides which backend runs the engine's batch entries
// and the only place that switches on it: the 8-lane AVX-512 IFMA code where
// the CPU has AVX-512 (F, DQ, IFMA, BW, VL) and the operating system saves
// the AVX-512 register state, else the 4-lane AVX2 code where the CPU has
// AVX2 and the operating system saves the YMM state, else the portable
// 64-bit code, for verification and for key derivation and signing alike.
// The choice is made once, on first use, and never changes; tests,
// benchmarks and tools may name a backend instead. The vector code is built on x86-64
// only: on other processors the portable backend is the only one supported,
// and naming another aborts.
//
// Thread-safety: all functions may be called from any thread; the first call
// of selected_backend() initialises a function-local static.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/ed25519/backend/expanded_key.h"
#include "crypto/ed25519/backend/verify_request.h"

namespace torvel::ed25519::backend {

enum class Kind { portable, avx512_ifma, avx2 };
// Every backend this build has, in the order of Kind.
inline constexpr Kind ALL_KINDS[] = {Kind::portable, Kind::avx512_ifma, Kind::avx2};

// CPUID reports AVX-512 F, DQ, IFMA, BW and VL (what the vector code is
// compiled for), and XGETBV shows the operating system has enabled the SSE,
// AVX, opmask and ZMM state components. False on any other processor than
// x86-64.
bool cpu_has_avx512_ifma();

// CPUID reports AVX2 (leaf 7 EBX bit 5), AVX and OSXSAVE (leaf 1 ECX bits 28
// and 27), and XGETBV shows the operating system has enabled the SSE and AVX
// (YMM) state components. False on any other processor than x86-64.
bool cpu_has_avx2();

// Whether `kind` can run on this machine.
bool supported(Kind kind);

// The fastest supported backend, decided on the first call: IFMA, else AVX2,
// else portable.
Kind selected_backend();

// "portable", "avx512_ifma" or "avx2".
std::string_view name(Kind kind);

// The backend of ALL_KINDS whose name() is exactly `text`, if any.
std::optional<Kind> kind_named(std::string_view text);

// results[i] = the cofactorless verdict for requests[i], computed by backend
// `kind`, which must be supported here. Every backend gives every request
// the same verdict. results.size() must equal requests.size().
void verify_batch(Kind kind, std::span<const VerifyRequest> requests, std::span<bool> results);

// keys[i] derived from seeds[i] (RFC 8032 section 5.1.5) for i < count, by
// backend `kind`. Every backend derives the same keys. False only when the
// portable backend's SHA-512 (OpenSSL) fails; sha512_take_error() then
// describes it and no key is complete.
[[nodiscard]] bool derive_keys(Kind kind, const std::uint8_t (*seeds)[32], std::size_t count,
                               ExpandedKey* keys);

// signatures[i] = the signature by keys[i] over messages[i] (RFC 8032
// section 5.1.6) for i < count, by backend `kind`. Every backend gives the
// same signatures. False only as for derive_keys.
[[nodiscard]] bool sign(Kind kind, const ExpandedKey* keys, const std::span<const std::uint8_t>* messages,
                        std::size_t count, std::uint8_t (*signatures)[64]);

}  // namespace torvel::ed25519::backend
