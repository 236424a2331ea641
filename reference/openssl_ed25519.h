// OpenSSL's Ed25519 verification and signing (EVP, RFC 8032 pure Ed25519),
// the independent verdicts, keys and signatures the engine's backends are
// compared with.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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

// OpenSSL's public key for a 32-byte secret (seed) and its signature over a
// message.
struct OpensslSigned {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> signature{};
};

// The key and signature from the raw private key, or nullopt when any step
// fails (the thread's error queue is then cleared). OpenSSL wipes its copy
// of the secret when the key object is freed.
inline std::optional<OpensslSigned> openssl_sign(std::span<const std::uint8_t, 32> secret,
                                                 std::span<const std::uint8_t> message) {
  const PkeyPtr key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()));
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  OpensslSigned out;
  std::size_t key_length = out.public_key.size();
  std::size_t signature_length = out.signature.size();
  const bool ok = key && ctx &&
                  EVP_PKEY_get_raw_public_key(key.get(), out.public_key.data(), &key_length) == 1 &&
                  key_length == out.public_key.size() &&
                  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestSign(ctx.get(), out.signature.data(), &signature_length, message.data(),
                                 message.size()) == 1 &&
                  signature_length == out.signature.size();
  if (!ok) {
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

}  // namespace torvel::reference
