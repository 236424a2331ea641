// OpenSSL's Ed25519 verification (EVP, RFC 8032 pure Ed25519), the
// independent verdict the engine's backends are compared with.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>

namespace torvel::reference {

// Owning handles for OpenSSL's key and digest-context objects.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL's verdict on raw bytes; any failure along the way (a key that does
// not decode included) is a rejection.
inline bool openssl_verify(std::span<const std::uint8_t, 32> public_key,
                           std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t, 64> signature) {
  const PkeyPtr key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok = key && ctx &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  // Rejections leave entries on the thread's error queue; drop them so they
  // cannot be mistaken for a later failure.
  ERR_clear_error();
  return ok;
}

}  // namespace torvel::reference
