// A dudect-style timing test of key derivation and signing (Reparaz, Balasch
// and Verbauwhede, "Dude, is my code constant time?", 2017): one group of
// LANES keys is derived and signs a fixed message, timed with the cycle
// counter, for two classes of secrets, interleaved at random: class 0 a fixed
// seed in every lane, class 1 fresh random seeds. Welch's t statistic between
// the classes' timings, over all measurements and over the measurements
// below several percentiles (which trims the machine's noise, as dudect
// does), stays small when the timing does not depend on the secrets; it
// grows with the number of measurements when it does. Valgrind cannot run
// AVX-512, so this is the IFMA backend's constant-time check (the AVX2 and
// portable ones also run under memcheck, constant_time_memcheck.cc).
//
// Usage: dudect_sign [MEASUREMENTS [BACKEND]]  (default 1000000, the
// selected backend; BACKEND is a backend name, as dispatch.h names it). Prints the largest
// |t| of each crop and exits 1 if any reaches 4.5.
#include <x86intrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <span>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"

namespace {

namespace ed = torvel::ed25519;
namespace backend = torvel::ed25519::backend;

constexpr std::size_t GROUP = 8;  // one full group of the widest backend
constexpr double T_THRESHOLD = 4.5;
constexpr double CROP_PERCENTILES[] = {100, 90, 75, 50, 25};

// Welch's t between two samples, from running sums.
struct Welch {
  double n[2] = {}, mean[2] = {}, m2[2] = {};
  void add(int cls, double x) {
    n[cls] += 1;
    const double delta = x - mean[cls];
    mean[cls] += delta / n[cls];
    m2[cls] += delta * (x - mean[cls]);
  }
  double t() const {
    if (n[0] < 2 || n[1] < 2) return 0;
    const double v0 = m2[0] / (n[0] - 1), v1 = m2[1] / (n[1] - 1);
    return (mean[0] - mean[1]) / std::sqrt(v0 / n[0] + v1 / n[1]);
  }
};

std::uint64_t cycles() {
  _mm_lfence();
  const std::uint64_t now = __rdtsc();
  _mm_lfence();
  return now;
}

}  // namespace

int main(int argc, char** argv) {
  const long measurements = argc > 1 ? std::atol(argv[1]) : 1000000;
  ed::Backend kind = ed::selected_backend();
  if (argc > 2) {
    const std::optional<ed::Backend> named = ed::backend_named(argv[2]);
    if (!named) {
      std::fprintf(stderr, "unknown backend %s\n", argv[2]);
      return 2;
    }
    kind = *named;
  }
  if (measurements < 1000 || !ed::supported(kind)) {
    std::fprintf(stderr, "usage: dudect_sign [MEASUREMENTS >= 1000 [BACKEND]] (a backend this CPU supports)\n");
    return 2;
  }

  std::mt19937_64 random(std::random_device{}());
  std::array<std::uint8_t, 72> message{};
  std::vector<std::span<const std::uint8_t>> messages(GROUP, message);
  std::uint8_t fixed_seed[32] = {};
  ed::Seed seeds[GROUP];
  backend::arith::ExpandedKey keys[GROUP];
  ed::Signature signatures[GROUP];

  std::vector<int> classes(static_cast<std::size_t>(measurements));
  std::vector<std::uint64_t> timings(static_cast<std::size_t>(measurements));
  for (long m = 0; m < measurements; ++m) {
    const int cls = static_cast<int>(random() & 1);
    for (std::size_t lane = 0; lane < GROUP; ++lane) {
      for (std::uint8_t& byte : seeds[lane]) byte = static_cast<std::uint8_t>(random());
      if (cls == 0) std::copy(std::begin(fixed_seed), std::end(fixed_seed), seeds[lane].begin());
    }
    const std::uint64_t start = cycles();
    const backend::Operations& operations = backend::operations(kind);
    const bool derived = operations.derive(std::span(seeds), std::span(keys));
    const bool signed_all = operations.sign(std::span(keys), messages, std::span(signatures));
    const std::uint64_t end = cycles();
    if (!derived || !signed_all) {
      std::fprintf(stderr, "hashing failed\n");
      return 2;
    }
    classes[m] = cls;
    timings[m] = end - start;
  }

  std::vector<std::uint64_t> sorted = timings;
  std::sort(sorted.begin(), sorted.end());
  double worst = 0;
  std::printf("%s: %ld measurements, median %llu cycles per group of %zu\n", std::string(ed::backend_name(kind)).c_str(),
              measurements, static_cast<unsigned long long>(sorted[sorted.size() / 2]), GROUP);
  for (const double percentile : CROP_PERCENTILES) {
    const std::size_t index = std::min(sorted.size() - 1, static_cast<std::size_t>(percentile / 100 * sorted.size()));
    const std::uint64_t limit = sorted[index];
    Welch welch;
    for (std::size_t m = 0; m < timings.size(); ++m) {
      if (timings[m] <= limit) welch.add(classes[m], static_cast<double>(timings[m]));
    }
    const double t = welch.t();
    worst = std::max(worst, std::fabs(t));
    std::printf("  below the %3.0fth percentile (%llu cycles): n = %.0f + %.0f, |t| = %.2f\n", percentile,
                static_cast<unsigned long long>(limit), welch.n[0], welch.n[1], std::fabs(t));
  }
  const bool leaks = worst >= T_THRESHOLD;
  std::printf("largest |t| = %.2f: %s\n", worst,
              leaks ? "timing depends on the secrets" : "no dependence on the secrets found");
  return leaks ? 1 : 0;
}
