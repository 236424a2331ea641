// Writes the edwards25519 base-point tables used by scalar_mult.cc as C++
// initialisers, computed with the table-free group law of backend/arith/point.h:
//  - BASE_COMB[i][j] = (j + 1) * 256^i * B for i < 32, j < 8;
//  - BASE_ODD_MULTIPLES[k] = (2k + 1) * B for k < 64;
//  - BASE_ODD_MULTIPLES_HIGH[k] = (2k + 1) * 2^128 * B for k < 64.
// Every entry is in niels form (y+x, y-x, 2dxy) with fully reduced limbs.
//
// With --radix52 it writes instead the table of the AVX-512 IFMA kernel
// (backend/ifma/scalar_mult.cc), one niels point per magnitude of a signed
// radix-2^12 digit:
//  - BASE_NIELS52_DIGIT_BITS = 12, the digit width the table serves;
//  - BASE_NIELS52[j] = j * B for j <= 2048 (entry 0 the identity (1, 1, 0)),
//    each coordinate fully reduced and split into five 52-bit limbs, stored
//    as one 128-byte row per entry (y+x, y-x, 2dxy limbs, then a zero pad)
//    so the kernel can load each lane's entry with two vector loads
//    (256 KB).
//
// With --radix25 it writes the two tables of the AVX2 verification kernel
// (backend/avx2/scalar_mult.cc), one niels point per magnitude of a signed
// radix-2^11 digit, for the low and the high 128 bits of a scalar:
//  - BASE_NIELS25_DIGIT_BITS = BASE_NIELS25_HIGH_DIGIT_BITS = 11;
//  - BASE_NIELS25[j] = j * B and BASE_NIELS25_HIGH[j] = j * 2^128 * B for
//    j <= 1024 (entry 0 the identity (1, 1, 0)), each coordinate fully
//    reduced and split into ten 32-bit limbs of radix 2^25.5 (26, 25, 26,
//    ... bits), stored as one 128-byte row per entry (y+x, y-x, 2dxy limbs,
//    then two zero pads) so the kernel can load each lane's entry with
//    eight 16-byte loads (128 KB each).
//
// With --comb52 it writes the comb table of the 8-lane constant-time
// fixed-base multiplication (backend/ifma/scalar_mult.cc):
//  - BASE_COMB52[i][j] = (j + 1) * 256^i * B for i < 32, j < 8 (the entries
//    of BASE_COMB), in the same 128-byte row format as BASE_NIELS52 (32 KB).
//
// With --comb25 it writes the wider comb of the 4-lane constant-time
// fixed-base multiplication (backend/avx2/scalar_mult.cc), one row per
// signed radix-2^6 digit of a scalar below 2^255:
//  - BASE_COMB25_DIGIT_BITS = 6 and BASE_COMB25_ROWS = 43;
//  - BASE_COMB25[i][q][j] = qword q of (j + 1) * 64^i * B for i < 43,
//    j < 32, q < 15: limbs 2q (low half) and 2q + 1 (high half) of the
//    radix-2^25.5 limbs of y+x, y-x and 2dxy, fully reduced. A row is stored
//    qword by qword, the 32 entries' qword q side by side, so the kernel
//    loads it as whole vectors and picks each lane's entry in registers
//    (165 KB).
//
// Usage: gen_base_tables [--radix52 | --radix25 | --comb52 | --comb25] OUTPUT_FILE. Exits non-zero if B fails
// to decode or the file cannot be written.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/ed25519/backend/arith/point.h"

namespace {

using namespace torvel::ed25519::backend::arith;

// Fully reduced limbs of a (canonical value, limbs < 2^51).
FieldElement reduced(const FieldElement& a) {
  std::uint8_t bytes[32];
  to_bytes(a, bytes);
  return from_bytes(bytes);
}

void print_niels(std::FILE* out, const ExtendedPoint& p) {
  const NielsPoint n = to_niels(to_affine(p));
  const FieldElement parts[3] = {reduced(n.y_plus_x), reduced(n.y_minus_x), reduced(n.xy2d)};
  std::fprintf(out, "{");
  for (int k = 0; k < 3; ++k) {
    std::fprintf(out, "{{");
    for (int l = 0; l < 5; ++l) {
      std::fprintf(out, "0x%013" PRIx64 "%s", parts[k].v[l], l < 4 ? ", " : "");
    }
    std::fprintf(out, "}}%s", k < 2 ? ", " : "");
  }
  std::fprintf(out, "}");
}

ExtendedPoint add_points(const ExtendedPoint& p, const ExtendedPoint& q) {
  return to_extended(add(p, to_cached(q)));
}

ExtendedPoint double_extended(const ExtendedPoint& p) {
  return to_extended(double_point(to_projective(p)));
}

// 2^n p, by n doublings.
ExtendedPoint times_power_of_two(ExtendedPoint p, int n) {
  for (int k = 0; k < n; ++k) p = double_extended(p);
  return p;
}

// Fully reduced a split into five 52-bit limbs (the last one below 2^47),
// written as five comma-separated initialisers.
void print_limbs52(std::FILE* out, const FieldElement& a) {
  std::uint8_t bytes[32];
  to_bytes(a, bytes);
  std::uint64_t limbs[5] = {};
  for (int bit = 0; bit < 256; ++bit) {
    const std::uint64_t b = (bytes[bit / 8] >> (bit % 8)) & 1;
    limbs[bit / 52] |= b << (bit % 52);
  }
  for (int l = 0; l < 5; ++l) std::fprintf(out, "0x%013" PRIx64 ", ", limbs[l]);
}

// One table row: the limbs of y+x, y-x and 2dxy, then a zero pad.
void print_niels52(std::FILE* out, const NielsPoint& n) {
  std::fprintf(out, "{");
  print_limbs52(out, n.y_plus_x);
  print_limbs52(out, n.y_minus_x);
  print_limbs52(out, n.xy2d);
  std::fprintf(out, "0}");
}

// Fully reduced a split into ten limbs of radix 2^25.5 (limb i holds bits
// ceil(25.5 i) .. ceil(25.5 (i + 1)) - 1: 26 bits for even i, 25 for odd i).
void limbs25(const FieldElement& a, std::uint32_t (&limbs)[10]) {
  std::uint8_t bytes[32];
  to_bytes(a, bytes);
  int start = 0;
  for (int l = 0; l < 10; ++l) {
    const int width = l % 2 == 0 ? 26 : 25;
    limbs[l] = 0;
    for (int b = 0; b < width; ++b) {
      const int bit = start + b;
      limbs[l] |= static_cast<std::uint32_t>((bytes[bit / 8] >> (bit % 8)) & 1) << b;
    }
    start += width;
  }
}

// The limbs of limbs25, written as ten comma-separated 32-bit initialisers.
void print_limbs25(std::FILE* out, const FieldElement& a) {
  std::uint32_t limbs[10];
  limbs25(a, limbs);
  for (const std::uint32_t limb : limbs) std::fprintf(out, "0x%07" PRIx32 ", ", limb);
}

// One radix-2^25.5 table row: the limbs of y+x, y-x and 2dxy, then two zero
// pads.
void print_niels25(std::FILE* out, const NielsPoint& n) {
  std::fprintf(out, "{");
  print_limbs25(out, n.y_plus_x);
  print_limbs25(out, n.y_minus_x);
  print_limbs25(out, n.xy2d);
  std::fprintf(out, "0, 0}");
}

void write_portable_tables(std::FILE* out, const ExtendedPoint& b) {
  std::fprintf(out, "// Generated by src/crypto/ed25519/tables/gen_base_tables.cc at build time; not edited by hand.\n");
  std::fprintf(out, "constexpr NielsPoint BASE_COMB[32][8] = {\n");
  ExtendedPoint row_base = b;  // 256^i * B
  for (int i = 0; i < 32; ++i) {
    std::fprintf(out, "  {\n");
    ExtendedPoint multiple = row_base;
    for (int j = 0; j < 8; ++j) {
      std::fprintf(out, "    ");
      print_niels(out, multiple);
      std::fprintf(out, ",\n");
      multiple = add_points(multiple, row_base);
    }
    std::fprintf(out, "  },\n");
    row_base = times_power_of_two(row_base, 8);
  }
  std::fprintf(out, "};\n");

  const ExtendedPoint b_high = times_power_of_two(b, 128);
  const ExtendedPoint* bases[2] = {&b, &b_high};
  const char* names[2] = {"BASE_ODD_MULTIPLES", "BASE_ODD_MULTIPLES_HIGH"};
  for (int t = 0; t < 2; ++t) {
    std::fprintf(out, "\nconstexpr NielsPoint %s[64] = {\n", names[t]);
    const ExtendedPoint twice = double_extended(*bases[t]);
    ExtendedPoint odd = *bases[t];
    for (int k = 0; k < 64; ++k) {
      std::fprintf(out, "  ");
      print_niels(out, odd);
      std::fprintf(out, ",\n");
      odd = add_points(odd, twice);
    }
    std::fprintf(out, "};\n");
  }
}

// The rows of the vector tables: 128 bytes, as 16 64-bit words of 52-bit
// limbs or 32 32-bit words of radix-2^25.5 limbs.
struct RowFormat {
  const char* word_type;
  int words;
  void (*print_row)(std::FILE*, const NielsPoint&);
};
constexpr RowFormat ROW52{"std::uint64_t", 16, print_niels52};
constexpr RowFormat ROW25{"std::uint32_t", 32, print_niels25};

// One niels point per magnitude of a signed radix-2^digit_bits digit: j * b
// for j <= 2^(digit_bits - 1), entry 0 the identity, one row per entry
// printed by print_row into the table `name` in `row` format.
void write_digit_table(std::FILE* out, const ExtendedPoint& b, int digit_bits, const char* name,
                       const RowFormat& row) {
  const int MAX_MAGNITUDE = 1 << (digit_bits - 1);
  std::fprintf(out, "// Generated by src/crypto/ed25519/tables/gen_base_tables.cc at build time; not edited by hand.\n");
  std::fprintf(out, "constexpr int %s_DIGIT_BITS = %d;\n", name, digit_bits);
  std::fprintf(out, "alignas(64) constexpr %s %s[%d][%d] = {\n  ", row.word_type, name, MAX_MAGNITUDE + 1,
               row.words);
  row.print_row(out, identity_niels());
  std::fprintf(out, ",\n");
  ExtendedPoint multiple = b;
  for (int j = 1; j <= MAX_MAGNITUDE; ++j) {
    std::fprintf(out, "  ");
    row.print_row(out, to_niels(to_affine(multiple)));
    std::fprintf(out, ",\n");
    multiple = add_points(multiple, b);
  }
  std::fprintf(out, "};\n");
}

// The comb rows (j + 1) * 256^i * B for i < 32, j < 8 (the entries of
// BASE_COMB), printed by print_row into the table `name` in `row` format.
void write_comb_table(std::FILE* out, const ExtendedPoint& b, const char* name, const RowFormat& row) {
  std::fprintf(out, "// Generated by src/crypto/ed25519/tables/gen_base_tables.cc at build time; not edited by hand.\n");
  std::fprintf(out, "alignas(64) constexpr %s %s[32][8][%d] = {\n", row.word_type, name, row.words);
  ExtendedPoint row_base = b;  // 256^i * B
  for (int i = 0; i < 32; ++i) {
    std::fprintf(out, "  {\n");
    ExtendedPoint multiple = row_base;
    for (int j = 0; j < 8; ++j) {
      std::fprintf(out, "    ");
      row.print_row(out, to_niels(to_affine(multiple)));
      std::fprintf(out, ",\n");
      multiple = add_points(multiple, row_base);
    }
    std::fprintf(out, "  },\n");
    row_base = times_power_of_two(row_base, 8);
  }
  std::fprintf(out, "};\n");
}

// The comb of signed radix-2^6 digits for the 4-lane fixed-base
// multiplication: row i holds (j + 1) * 64^i * B for j < 32 in niels form,
// stored qword by qword (see the header comment of this file).
void write_wide_comb25(std::FILE* out, const ExtendedPoint& b) {
  constexpr int DIGIT_BITS = 6;
  constexpr int ROWS = (255 + DIGIT_BITS - 1) / DIGIT_BITS;
  constexpr int ENTRIES = 1 << (DIGIT_BITS - 1);
  constexpr int QWORDS = 15;
  std::fprintf(out, "// Generated by src/crypto/ed25519/tables/gen_base_tables.cc at build time; not edited by hand.\n");
  std::fprintf(out, "constexpr int BASE_COMB25_DIGIT_BITS = %d;\n", DIGIT_BITS);
  std::fprintf(out, "constexpr int BASE_COMB25_ROWS = %d;\n", ROWS);
  std::fprintf(out, "alignas(64) constexpr std::uint64_t BASE_COMB25[%d][%d][%d] = {\n", ROWS, QWORDS, ENTRIES);
  ExtendedPoint row_base = b;  // 64^i * B
  for (int i = 0; i < ROWS; ++i) {
    std::uint32_t limbs[ENTRIES][3][10];
    ExtendedPoint multiple = row_base;
    for (int j = 0; j < ENTRIES; ++j) {
      const NielsPoint n = to_niels(to_affine(multiple));
      const FieldElement* parts[3] = {&n.y_plus_x, &n.y_minus_x, &n.xy2d};
      for (int k = 0; k < 3; ++k) limbs25(*parts[k], limbs[j][k]);
      multiple = add_points(multiple, row_base);
    }
    std::fprintf(out, "  {\n");
    for (int q = 0; q < QWORDS; ++q) {
      std::fprintf(out, "    {");
      for (int j = 0; j < ENTRIES; ++j) {
        const int low = 2 * q;  // limbs low and low + 1, both in coordinate low / 10
        const std::uint64_t word = limbs[j][low / 10][low % 10] | std::uint64_t{limbs[j][low / 10][low % 10 + 1]} << 32;
        std::fprintf(out, "0x%" PRIx64 "%s", word, j + 1 < ENTRIES ? ", " : "");
      }
      std::fprintf(out, "},\n");
    }
    std::fprintf(out, "  },\n");
    row_base = times_power_of_two(row_base, DIGIT_BITS);
  }
  std::fprintf(out, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
  const bool radix52 = argc == 3 && std::strcmp(argv[1], "--radix52") == 0;
  const bool radix25 = argc == 3 && std::strcmp(argv[1], "--radix25") == 0;
  const bool comb52 = argc == 3 && std::strcmp(argv[1], "--comb52") == 0;
  const bool comb25 = argc == 3 && std::strcmp(argv[1], "--comb25") == 0;
  if (argc != 2 && !radix52 && !radix25 && !comb52 && !comb25) {
    std::fprintf(stderr, "usage: %s [--radix52 | --radix25 | --comb52 | --comb25] OUTPUT_FILE\n", argv[0]);
    return EXIT_FAILURE;
  }
  const char* path = argv[argc - 1];
  // B: y = 4/5, x even; its encoding is 0x58 followed by 31 bytes of 0x66.
  std::uint8_t encoding[32];
  encoding[0] = 0x58;
  for (int i = 1; i < 32; ++i) encoding[i] = 0x66;
  const std::optional<AffinePoint> base = decode(encoding);
  if (!base) {
    std::fprintf(stderr, "base point does not decode\n");
    return EXIT_FAILURE;
  }
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) {
    std::perror(path);
    return EXIT_FAILURE;
  }
  const ExtendedPoint b = to_extended(*base);
  if (radix52) {
    write_digit_table(out, b, 12, "BASE_NIELS52", ROW52);
  } else if (radix25) {
    write_digit_table(out, b, 11, "BASE_NIELS25", ROW25);
    write_digit_table(out, times_power_of_two(b, 128), 11, "BASE_NIELS25_HIGH", ROW25);
  } else if (comb52) {
    write_comb_table(out, b, "BASE_COMB52", ROW52);
  } else if (comb25) {
    write_wide_comb25(out, b);
  } else {
    write_portable_tables(out, b);
  }
  if (std::fclose(out) != 0) {
    std::perror(path);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
