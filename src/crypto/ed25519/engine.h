// The engine's vocabulary, shared by its face (ed25519.h, batch.h), its
// backends and whoever must name a backend (tests, tools, benchmarks): the
// byte forms of seeds and signatures, the batch width, and the backends with
// the choice among them.
//
// The backends sit side by side beneath one dispatch: the portable 64-bit
// code everywhere, and on x86-64 the 8-lane AVX-512 IFMA code and the 4-lane
// AVX2 code. The choice is made once, on first use, and never changes.
//
// Thread-safety: all functions may be called from any thread; the first call
// of selected_backend() initialises a function-local static.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace torvel::ed25519 {

inline constexpr std::size_t SECRET_KEY_BYTES = 32;
inline constexpr std::size_t PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;

// The 32 secret bytes a key pair is derived from (RFC 8032 section 5.1.5).
using Seed = std::array<std::uint8_t, SECRET_KEY_BYTES>;

// R (bytes 0..31, a point encoding) then S (bytes 32..63, little-endian
// integer). Nothing is checked on construction; verification checks S's
// range.
using Signature = std::array<std::uint8_t, SIGNATURE_BYTES>;

// The most keys one batch derivation holds, and the verification chunk the
// ledger hands the engine at a time: a whole number of groups of every
// vector backend (8 of 8 lanes, 16 of 4), whose final encodings share one
// field inversion.
inline constexpr std::size_t BATCH_WIDTH = 64;

enum class Backend { portable, avx512_ifma, avx2 };

// Every backend this build has: the vector ones exist on x86-64 only.
#if defined(__x86_64__)
inline constexpr Backend BUILT_BACKENDS[] = {Backend::portable, Backend::avx512_ifma, Backend::avx2};
#else
inline constexpr Backend BUILT_BACKENDS[] = {Backend::portable};
#endif

// Whether `backend` is built and can run on this machine: IFMA where CPUID
// shows AVX-512 F, DQ, IFMA, BW and VL and XGETBV the SSE, AVX, opmask and
// ZMM state enabled; AVX2 where CPUID shows AVX2, AVX and OSXSAVE and XGETBV
// the SSE and AVX state enabled; portable always.
bool supported(Backend backend);

// The fastest supported backend, decided on the first call: IFMA, else AVX2,
// else portable.
Backend selected_backend();

// "portable", "avx512_ifma" or "avx2".
std::string_view backend_name(Backend backend);

// The backend of BUILT_BACKENDS whose backend_name() is exactly `text`.
std::optional<Backend> backend_named(std::string_view text);

}  // namespace torvel::ed25519
