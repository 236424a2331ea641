// The four-lane AVX2 SHA-512 checked against OpenSSL's SHA-512 and the
// FIPS 180-4 example digests: every message length from 0 to 300 bytes in
// every lane, lanes of different block counts in one call (including the
// padding boundaries at 111/112 and 127/128 bytes), messages split into
// pieces at different places, pieces that touch unreadable pages, and every
// lane count from 1 to 4.
//
// Message bytes come from a fixed-seed std::mt19937_64, so any mismatch
// reproduces exactly. Every case skips on CPUs without AVX2.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/avx2/sha512x4.h"

namespace {

namespace backend = torvel::ed25519::backend;
namespace avx2 = torvel::ed25519::backend::avx2;

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 64>;
using Span = std::span<const std::uint8_t>;
using avx2::LANES;
// Written to every digest slot before a call, so slots the call must not
// touch can be checked.
constexpr std::uint8_t SENTINEL = 0xa5;

std::string to_hex(Span bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

Bytes random_bytes(std::size_t length, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes out(length);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The reference: OpenSSL's one-shot SHA-512, as lowercase hex.
std::string openssl_sha512_hex(Span message) {
  Digest digest{};
  unsigned int length = 0;
  const int ok =
      EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha512(), nullptr);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(length, digest.size());
  return to_hex(digest);
}

// Runs sha512_x4 on `inputs` (count = inputs.size()) with every one of the
// four digest slots pre-filled with SENTINEL, and returns all four slots.
std::array<Digest, LANES> run(const std::vector<avx2::Sha512x4Input>& inputs) {
  std::uint8_t slots[LANES][64];
  std::memset(slots, SENTINEL, sizeof slots);
  avx2::sha512_x4(inputs.data(), inputs.size(), slots);
  std::array<Digest, LANES> digests;
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    std::memcpy(digests[lane].data(), slots[lane], 64);
  }
  return digests;
}

// Hashes each message whole (as piece 0) in the lane of its index.
std::array<Digest, LANES> run_whole(const std::vector<Bytes>& messages) {
  std::vector<avx2::Sha512x4Input> inputs(messages.size());
  for (std::size_t lane = 0; lane < messages.size(); ++lane) {
    inputs[lane].pieces[0] = messages[lane];
  }
  return run(inputs);
}

// Hashes messages[i] in lane i and expects every lane to agree with OpenSSL.
void expect_lanes_match_openssl(const std::vector<Bytes>& messages) {
  const auto digests = run_whole(messages);
  for (std::size_t lane = 0; lane < messages.size(); ++lane) {
    EXPECT_EQ(to_hex(digests[lane]), openssl_sha512_hex(messages[lane]))
        << "lane " << lane << ", length " << messages[lane].size();
  }
}

class Sha512x4 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!backend::cpu_has_avx2()) GTEST_SKIP() << "CPU lacks AVX2";
  }
};

// The FIPS 180-4 examples: one block ("abc") and two blocks (896 bits).
// Two calls alternate them across the lanes, so each example is hashed in
// every lane and beside a lane of the other block count.
TEST_F(Sha512x4, KnownAnswersInEveryLane) {
  struct KnownAnswer {
    Bytes message;
    std::string digest;
  };
  const KnownAnswer cases[2] = {
      {text_bytes("abc"),
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {text_bytes("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
                  "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
  };
  for (std::size_t first = 0; first < 2; ++first) {
    std::vector<Bytes> messages;
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      messages.push_back(cases[(first + lane) % 2].message);
    }
    const auto digests = run_whole(messages);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      const KnownAnswer& expected = cases[(first + lane) % 2];
      EXPECT_EQ(to_hex(digests[lane]), expected.digest) << "lane " << lane;
      EXPECT_EQ(openssl_sha512_hex(expected.message), expected.digest);
    }
  }
}

// Call k puts length (k + 37 * lane) mod 301 in each lane: over 301 calls
// every length 0..300 (one to three blocks) is hashed in every lane, always
// beside lanes of other lengths.
TEST_F(Sha512x4, EveryLengthUpTo300InEveryLane) {
  constexpr std::size_t LENGTHS = 301;
  for (std::size_t call = 0; call < LENGTHS; ++call) {
    std::vector<Bytes> messages;
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      messages.push_back(random_bytes((call + 37 * lane) % LENGTHS, call * LANES + lane));
    }
    expect_lanes_match_openssl(messages);
  }
}

// Sets of eight lengths, hashed four at a time in one call: every window of
// four consecutive lengths (cyclically), so each length meets each lane
// position and different neighbours.
TEST_F(Sha512x4, MixedLengthsInOneCall) {
  constexpr std::size_t SET = 8;
  struct LengthSet {
    const char* name;
    std::array<std::size_t, SET> lengths;
  };
  const LengthSet sets[] = {
      {"padding boundaries", {0, 111, 112, 127, 128, 129, 136, 255}},
      {"Ed25519 R || A || 72-byte message", {136, 136, 136, 136, 136, 136, 136, 136}},
      {"one long lane among short ones", {4000, 0, 1, 17, 111, 112, 239, 240}},
      {"block multiples", {256, 384, 512, 895, 896, 1023, 1024, 2048}},
  };
  for (const LengthSet& set : sets) {
    for (std::size_t rotation = 0; rotation < SET; ++rotation) {
      SCOPED_TRACE(std::string(set.name) + ", rotation " + std::to_string(rotation));
      std::vector<Bytes> messages;
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        messages.push_back(random_bytes(set.lengths[(lane + rotation) % SET], 1000 + lane));
      }
      expect_lanes_match_openssl(messages);
    }
  }
}

// One message split into three pieces at eight different places, one split
// per lane (two calls): every lane must give the digest of the whole
// message. Empty pieces are passed as default spans (null data pointer).
TEST_F(Sha512x4, PiecesSplitAnywhereGiveTheWholeDigest) {
  struct Split {
    std::size_t first_end;
    std::size_t second_end;
  };
  struct SplitCase {
    std::size_t length;
    std::array<Split, 2 * LANES> splits;
  };
  const SplitCase cases[] = {
      {136,
       {{{0, 0}, {0, 136}, {136, 136}, {32, 64}, {1, 135}, {111, 112}, {127, 128}, {64, 136}}}},
      {300,
       {{{0, 300}, {300, 300}, {128, 256}, {111, 129}, {7, 8}, {200, 201}, {255, 299}, {0, 128}}}},
      {0, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}},
  };
  for (const SplitCase& c : cases) {
    const Bytes message = random_bytes(c.length, 2000 + c.length);
    const Span whole = message;
    const auto piece = [&](std::size_t from, std::size_t to) {
      return from == to ? Span{} : whole.subspan(from, to - from);
    };
    const std::string expected = openssl_sha512_hex(message);
    for (std::size_t call = 0; call < 2; ++call) {
      std::vector<avx2::Sha512x4Input> inputs(LANES);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        const Split& s = c.splits[LANES * call + lane];
        inputs[lane].pieces[0] = piece(0, s.first_end);
        inputs[lane].pieces[1] = piece(s.first_end, s.second_end);
        inputs[lane].pieces[2] = piece(s.second_end, c.length);
      }
      const auto digests = run(inputs);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        const Split& s = c.splits[LANES * call + lane];
        EXPECT_EQ(to_hex(digests[lane]), expected)
            << "length " << c.length << ", split at " << s.first_end << " and " << s.second_end;
      }
    }
  }
}

// Pieces that start at the first byte or end at the last byte of a readable
// page between two inaccessible ones: the hash may read only the pieces'
// own bytes, or the process faults. Each lane's message is one piece (ending
// at the page end, or for odd lanes starting at the page start) of a
// different length; two calls cover eight lengths.
TEST_F(Sha512x4, ReadsNoByteOutsideThePieces) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapping = mmap(nullptr, 3 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* middle = static_cast<std::uint8_t*>(mapping) + page;
  ASSERT_EQ(mprotect(middle, page, PROT_READ | PROT_WRITE), 0);
  const Bytes fill = random_bytes(page, 4000);
  std::copy(fill.begin(), fill.end(), middle);

  const std::size_t lengths[2][LANES] = {{0, 1, 63, 64}, {65, 136, 255, 300}};
  for (const auto& call_lengths : lengths) {
    std::vector<avx2::Sha512x4Input> inputs(LANES);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      const std::uint8_t* start = lane % 2 == 0 ? middle + page - call_lengths[lane] : middle;
      inputs[lane].pieces[0] = Span(start, call_lengths[lane]);
    }
    const auto digests = run(inputs);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      EXPECT_EQ(to_hex(digests[lane]), openssl_sha512_hex(inputs[lane].pieces[0])) << "lane " << lane;
    }
  }
  ASSERT_EQ(munmap(mapping, 3 * page), 0);
}

// With count lanes in use, the first count digests are right and the other
// slots are left untouched.
TEST_F(Sha512x4, EveryLaneCountWritesOnlyItsDigests) {
  for (std::size_t count = 1; count <= LANES; ++count) {
    SCOPED_TRACE("count " + std::to_string(count));
    std::vector<Bytes> messages;
    for (std::size_t lane = 0; lane < count; ++lane) {
      messages.push_back(random_bytes(100 + 13 * lane, 3000 + count * LANES + lane));
    }
    const auto digests = run_whole(messages);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      if (lane < count) {
        EXPECT_EQ(to_hex(digests[lane]), openssl_sha512_hex(messages[lane])) << "lane " << lane;
      } else {
        Digest untouched;
        untouched.fill(SENTINEL);
        EXPECT_EQ(digests[lane], untouched) << "lane " << lane << " was written";
      }
    }
  }
}

}  // namespace
