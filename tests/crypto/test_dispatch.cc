// The dispatch's names for the backends and its choice among them.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string_view>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/engine.h"

namespace {

namespace backend = torvel::ed25519::backend;
using namespace torvel::ed25519;

// Each backend has a name of its own, and that name leads back to it.
TEST(Dispatch, EveryBackendNameLeadsBackToItsBackend) {
  std::set<std::string_view> names;
  for (const Backend kind : BUILT_BACKENDS) {
    const std::string_view name = backend_name(kind);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << "two backends named " << name;
    EXPECT_EQ(backend_named(name), kind) << name;
  }
}

// Only an exact name selects a backend.
TEST(Dispatch, NamesOfNoBackendSelectNone) {
  const std::string_view others[] = {"", "libsodium", "Portable", "portable ", " portable", "port",
                                     "avx512", "avx512_ifma_", std::string_view("portable\0", 9)};
  for (const std::string_view text : others) {
    EXPECT_EQ(backend_named(text), std::nullopt) << '"' << text << '"';
  }
}

// The portable backend runs everywhere, each vector one exactly where the
// CPU has its instructions, and the choice is the fastest supported one:
// IFMA wherever it runs, else AVX2 wherever it runs, else portable.
TEST(Dispatch, ChoosesTheFastestSupportedBackend) {
  const bool ifma = backend::cpu_has_avx512_ifma();
  const bool avx2 = backend::cpu_has_avx2();
  EXPECT_TRUE(supported(Backend::portable));
  EXPECT_EQ(supported(Backend::avx512_ifma), ifma);
  EXPECT_EQ(supported(Backend::avx2), avx2);
  const Backend expected = ifma   ? Backend::avx512_ifma
                                 : avx2 ? Backend::avx2
                                        : Backend::portable;
  const Backend chosen = selected_backend();
  EXPECT_EQ(chosen, expected) << backend_name(chosen);
  EXPECT_EQ(selected_backend(), chosen) << "the choice changed between calls";
}

}  // namespace
