#include "crypto/ed25519/backend/common/sha512.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace torvel::ed25519::backend {
namespace {

struct ContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The fetched algorithm lives for the whole process: fetching it per call
// would repeat a provider look-up each time.
const EVP_MD* sha512_algorithm() {
  static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return md;
}

EVP_MD_CTX* thread_context() {
  thread_local const std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx(EVP_MD_CTX_new());
  return ctx.get();
}

bool hash_with(EVP_MD_CTX* ctx, std::initializer_list<std::span<const std::uint8_t>> pieces,
               std::span<std::uint8_t, SHA512_BYTES> digest) {
  const EVP_MD* md = sha512_algorithm();
  if (md == nullptr || ctx == nullptr) return false;
  if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1) return false;
  for (const auto& piece : pieces) {
    if (!piece.empty() && EVP_DigestUpdate(ctx, piece.data(), piece.size()) != 1) return false;
  }
  unsigned int length = 0;
  return EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == SHA512_BYTES;
}

}  // namespace

bool sha512(std::initializer_list<std::span<const std::uint8_t>> pieces,
            std::span<std::uint8_t, SHA512_BYTES> digest) {
  return hash_with(thread_context(), pieces, digest);
}

bool sha512_secret(std::initializer_list<std::span<const std::uint8_t>> pieces,
                   std::span<std::uint8_t, SHA512_BYTES> digest) {
  // Freeing the context clears the provider's hash state.
  const std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx(EVP_MD_CTX_new());
  return hash_with(ctx.get(), pieces, digest);
}

std::string sha512_take_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "SHA-512 failed without an OpenSSL error description";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof(buffer));
  return buffer;
}

}  // namespace torvel::ed25519::backend
