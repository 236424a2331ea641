// The one place that routes the engine's batch operations to a backend: a
// table of each backend's verification, key derivation and signing, looked
// up by the face's Backend (engine.h, which also declares the choice among
// them; dispatch.cc defines it). The vector backends are built on x86-64
// only: elsewhere asking for one aborts.
//
// Thread-safety: the table is constant; every function may be called from
// any thread.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/backend/arith/verify_request.h"
#include "crypto/ed25519/engine.h"

namespace torvel::ed25519::backend {

// One backend's batch operations. Every backend gives the same verdicts,
// keys and signatures.
struct Operations {
  // results[i] = the cofactorless verdict for requests[i];
  // results.size() == requests.size().
  void (*verify)(std::span<const arith::VerifyRequest> requests, std::span<bool> results);
  // keys[i] derived from seeds[i] (RFC 8032 section 5.1.5);
  // keys.size() == seeds.size(). False only when the portable backend's
  // SHA-512 (OpenSSL) fails; sha512_take_error() then describes it and no
  // key is complete.
  bool (*derive)(std::span<const Seed> seeds, std::span<arith::ExpandedKey> keys);
  // signatures[i] = the signature by keys[i] over messages[i] (RFC 8032
  // section 5.1.6); all three sizes equal. False only as for derive.
  bool (*sign)(std::span<const arith::ExpandedKey> keys, std::span<const std::span<const std::uint8_t>> messages,
               std::span<Signature> signatures);
};

// The operations of `backend`, which must be supported here.
const Operations& operations(Backend backend);

// CPUID and XGETBV show what the IFMA backend needs (see supported() in
// engine.h); false on any other processor than x86-64.
bool cpu_has_avx512_ifma();
// CPUID and XGETBV show what the AVX2 backend needs; false on any other
// processor than x86-64.
bool cpu_has_avx2();

}  // namespace torvel::ed25519::backend
