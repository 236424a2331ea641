// The multi-lane SHA-512s (8 lanes on AVX-512, 4 on AVX2) checked against
// OpenSSL's SHA-512 and the FIPS 180-4 example digests: every message length
// from 0 to 300 bytes in every lane, lanes of different block counts in one
// call (including the padding boundaries at 111/112 and 127/128 bytes),
// messages split into pieces at different places, pieces that touch
// unreadable pages, and every lane count.
//
// Message bytes come from a fixed-seed std::mt19937_64, so any mismatch
// reproduces exactly. A backend's cases skip on CPUs without its
// instructions.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "crypto/ed25519/backend/avx2/sha512_lanes.h"
#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/ifma/sha512_lanes.h"

namespace {

namespace backend = torvel::ed25519::backend;

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 64>;
using Span = std::span<const std::uint8_t>;
// The widest backend's lane count: digest slots and per-call tables are
// sized for it.
constexpr std::size_t MAX_LANES = 8;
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

// One lane's message as the hashes take it: pieces[0] || pieces[1] ||
// pieces[2].
struct Pieces {
  Span pieces[3];
};

// A multi-lane SHA-512 under test.
struct LaneHash {
  const char* name;
  std::size_t lanes;
  bool (*supported)();
  void (*hash)(const std::vector<Pieces>& inputs, std::uint8_t (*digests)[64]);
};

// The backend's hash over its own input type (count = inputs.size()).
template <class Input, void (*Hash)(const Input*, std::size_t, std::uint8_t (*)[64])>
void hash_with(const std::vector<Pieces>& pieces, std::uint8_t (*digests)[64]) {
  std::vector<Input> inputs(pieces.size());
  for (std::size_t lane = 0; lane < pieces.size(); ++lane) {
    for (int p = 0; p < 3; ++p) inputs[lane].pieces[p] = pieces[lane].pieces[p];
  }
  Hash(inputs.data(), inputs.size(), digests);
}

// Test names and failure messages show the backend's name.
void PrintTo(const LaneHash& lane_hash, std::ostream* out) { *out << lane_hash.name; }

const LaneHash LANE_HASHES[] = {
    {"avx512_ifma", backend::ifma::LANES, backend::cpu_has_avx512_ifma,
     hash_with<backend::Sha512LaneInput, backend::ifma::sha512_lanes>},
    {"avx2", backend::avx2::LANES, backend::cpu_has_avx2,
     hash_with<backend::Sha512LaneInput, backend::avx2::sha512_lanes>},
};

class Sha512Lanes : public ::testing::TestWithParam<LaneHash> {
 protected:
  void SetUp() override {
    if (!GetParam().supported()) GTEST_SKIP() << "CPU lacks " << GetParam().name;
  }

  std::size_t lanes() const { return GetParam().lanes; }

  // Runs the hash on `inputs` (count = inputs.size()) with every digest slot
  // pre-filled with SENTINEL, and returns all slots.
  std::array<Digest, MAX_LANES> run(const std::vector<Pieces>& inputs) const {
    std::uint8_t slots[MAX_LANES][64];
    std::memset(slots, SENTINEL, sizeof slots);
    GetParam().hash(inputs, slots);
    std::array<Digest, MAX_LANES> digests;
    for (std::size_t lane = 0; lane < MAX_LANES; ++lane) std::memcpy(digests[lane].data(), slots[lane], 64);
    return digests;
  }

  // Hashes each message whole (as piece 0) in the lane of its index.
  std::array<Digest, MAX_LANES> run_whole(const std::vector<Bytes>& messages) const {
    std::vector<Pieces> inputs(messages.size());
    for (std::size_t lane = 0; lane < messages.size(); ++lane) inputs[lane].pieces[0] = messages[lane];
    return run(inputs);
  }

  // Hashes messages[i] in lane i and expects every lane to agree with OpenSSL.
  void expect_lanes_match_openssl(const std::vector<Bytes>& messages) const {
    const auto digests = run_whole(messages);
    for (std::size_t lane = 0; lane < messages.size(); ++lane) {
      EXPECT_EQ(to_hex(digests[lane]), openssl_sha512_hex(messages[lane]))
          << "lane " << lane << ", length " << messages[lane].size();
    }
  }
};

// The FIPS 180-4 examples: one block ("abc") and two blocks (896 bits).
// Two calls alternate them across the lanes, so each example is hashed in
// every lane and beside a lane of the other block count.
TEST_P(Sha512Lanes, KnownAnswersInEveryLane) {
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
    for (std::size_t lane = 0; lane < lanes(); ++lane) messages.push_back(cases[(first + lane) % 2].message);
    const auto digests = run_whole(messages);
    for (std::size_t lane = 0; lane < lanes(); ++lane) {
      const KnownAnswer& expected = cases[(first + lane) % 2];
      EXPECT_EQ(to_hex(digests[lane]), expected.digest) << "lane " << lane;
      EXPECT_EQ(openssl_sha512_hex(expected.message), expected.digest);
    }
  }
}

// Call k puts length (k + 37 * lane) mod 301 in each lane: over 301 calls
// every length 0..300 (one to three blocks) is hashed in every lane, always
// beside lanes of other lengths.
TEST_P(Sha512Lanes, EveryLengthUpTo300InEveryLane) {
  constexpr std::size_t LENGTHS = 301;
  for (std::size_t call = 0; call < LENGTHS; ++call) {
    std::vector<Bytes> messages;
    for (std::size_t lane = 0; lane < lanes(); ++lane) {
      messages.push_back(random_bytes((call + 37 * lane) % LENGTHS, call * MAX_LANES + lane));
    }
    expect_lanes_match_openssl(messages);
  }
}

// Sets of eight lengths, hashed a call's lanes at a time: every window of
// that many consecutive lengths (cyclically), so each length meets each lane
// position and different neighbours.
TEST_P(Sha512Lanes, MixedLengthsInOneCall) {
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
      for (std::size_t lane = 0; lane < lanes(); ++lane) {
        messages.push_back(random_bytes(set.lengths[(lane + rotation) % SET], 1000 + lane));
      }
      expect_lanes_match_openssl(messages);
    }
  }
}

// One message split into three pieces at eight different places, one split
// per lane (as many calls as that takes): every lane must give the digest of
// the whole message. Empty pieces are passed as default spans (null data
// pointer).
TEST_P(Sha512Lanes, PiecesSplitAnywhereGiveTheWholeDigest) {
  struct Split {
    std::size_t first_end;
    std::size_t second_end;
  };
  struct SplitCase {
    std::size_t length;
    std::array<Split, 8> splits;
  };
  const SplitCase cases[] = {
      {136, {{{0, 0}, {0, 136}, {136, 136}, {32, 64}, {1, 135}, {111, 112}, {127, 128}, {64, 136}}}},
      {300, {{{0, 300}, {300, 300}, {128, 256}, {111, 129}, {7, 8}, {200, 201}, {255, 299}, {0, 128}}}},
      {0, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}},
  };
  for (const SplitCase& c : cases) {
    const Bytes message = random_bytes(c.length, 2000 + c.length);
    const Span whole = message;
    const auto piece = [&](std::size_t from, std::size_t to) {
      return from == to ? Span{} : whole.subspan(from, to - from);
    };
    const std::string expected = openssl_sha512_hex(message);
    for (std::size_t first = 0; first < c.splits.size(); first += lanes()) {
      std::vector<Pieces> inputs(lanes());
      for (std::size_t lane = 0; lane < lanes(); ++lane) {
        const Split& s = c.splits[first + lane];
        inputs[lane].pieces[0] = piece(0, s.first_end);
        inputs[lane].pieces[1] = piece(s.first_end, s.second_end);
        inputs[lane].pieces[2] = piece(s.second_end, c.length);
      }
      const auto digests = run(inputs);
      for (std::size_t lane = 0; lane < lanes(); ++lane) {
        const Split& s = c.splits[first + lane];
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
// different length; eight lengths, as many calls as that takes.
TEST_P(Sha512Lanes, ReadsNoByteOutsideThePieces) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapping = mmap(nullptr, 3 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* middle = static_cast<std::uint8_t*>(mapping) + page;
  ASSERT_EQ(mprotect(middle, page, PROT_READ | PROT_WRITE), 0);
  const Bytes fill = random_bytes(page, 4000);
  std::copy(fill.begin(), fill.end(), middle);

  const std::size_t lengths[8] = {0, 1, 63, 64, 65, 136, 255, 300};
  for (std::size_t first = 0; first < std::size(lengths); first += lanes()) {
    std::vector<Pieces> inputs(lanes());
    for (std::size_t lane = 0; lane < lanes(); ++lane) {
      const std::size_t length = lengths[first + lane];
      const std::uint8_t* start = lane % 2 == 0 ? middle + page - length : middle;
      inputs[lane].pieces[0] = Span(start, length);
    }
    const auto digests = run(inputs);
    for (std::size_t lane = 0; lane < lanes(); ++lane) {
      EXPECT_EQ(to_hex(digests[lane]), openssl_sha512_hex(inputs[lane].pieces[0])) << "lane " << lane;
    }
  }
  ASSERT_EQ(munmap(mapping, 3 * page), 0);
}

// With count lanes in use, the first count digests are right and the other
// slots are left untouched.
TEST_P(Sha512Lanes, EveryLaneCountWritesOnlyItsDigests) {
  for (std::size_t count = 1; count <= lanes(); ++count) {
    SCOPED_TRACE("count " + std::to_string(count));
    std::vector<Bytes> messages;
    for (std::size_t lane = 0; lane < count; ++lane) {
      messages.push_back(random_bytes(100 + 13 * lane, 3000 + count * MAX_LANES + lane));
    }
    const auto digests = run_whole(messages);
    for (std::size_t lane = 0; lane < MAX_LANES; ++lane) {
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

INSTANTIATE_TEST_SUITE_P(Backends, Sha512Lanes, ::testing::ValuesIn(LANE_HASHES),
                         [](const ::testing::TestParamInfo<LaneHash>& info) { return info.param.name; });

}  // namespace
