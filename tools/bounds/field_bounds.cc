// Runs the bounds analysis (analysis.h) over every formula of every backend
// and prints, per formula, whether every check holds and its tightest margin
// of each kind: in bits, with the step, operation and limb where it occurs.
//
// Usage: field_bounds                 the stated tables; exit 0 when every check holds, 1 otherwise
//        field_bounds --plant NAME    the same with a planted fault (plants()), which must exit 1
//        field_bounds --list-plants   the planted faults, one per line
// Anything else prints the usage on standard error and exits 2.
#include <cstdio>
#include <string>
#include <string_view>

#include "analysis.h"

namespace {

namespace b = torvel::bounds;

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--plant NAME | --list-plants]\n"
               "  --plant NAME   analyse with a planted fault (see --list-plants)\n"
               "  --list-plants  the planted faults\n",
               program);
  return 2;
}

// "0.108", or "<0.001" for a margin above 0 that three decimals would show
// as none (a bound stated as the exact sum of its operands' bounds).
std::string margin_text(double bits) {
  char text[32];
  if (bits > 0 && bits < 0.0005) return "<0.001";
  std::snprintf(text, sizeof text, "%.3f", bits);
  return text;
}

void print_finding(std::string_view label, const b::Finding& f) {
  std::printf("    %-17s %6s bits  %s\n", std::string(label).c_str(), margin_text(f.margin_bits).c_str(),
              f.where.c_str());
}

void print_result(const b::FormulaResult& r, const std::string& source) {
  std::size_t checks = 0, exact = 0;
  for (const b::KindSummary& k : r.kinds) {
    checks += k.checks;
    exact += k.exact;
  }
  std::printf("%s %s (%s): %s, %zu checks (%zu of constants or of limbs filling their room exactly)\n",
              r.backend.c_str(), r.formula.c_str(), source.c_str(), r.ok() ? "ok" : "FAILED", checks, exact);
  for (const b::Kind kind : b::ALL_KINDS) {
    const b::KindSummary& k = r.kinds[static_cast<std::size_t>(kind)];
    if (k.tightest) print_finding(b::kind_name(kind), *k.tightest);
  }
  for (const b::Finding& f : r.failures) {
    std::printf("    FAIL %s %s bits: %s\n", std::string(b::kind_name(f.kind)).c_str(),
                margin_text(f.margin_bits).c_str(), f.where.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  b::Config config = b::stated_config();
  if (argc == 2 && std::string_view(argv[1]) == "--list-plants") {
    for (const b::Plant& plant : b::plants()) std::printf("%s: %s\n", plant.name.c_str(), plant.description.c_str());
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--plant") {
    bool found = false;
    for (const b::Plant& plant : b::plants()) {
      if (plant.name != argv[2]) continue;
      plant.apply(config);
      std::printf("planted %s: %s\n\n", plant.name.c_str(), plant.description.c_str());
      found = true;
    }
    if (!found) return usage(argv[0]);
  } else if (argc != 1) {
    return usage(argv[0]);
  }

  std::printf(
      "Bounds of the field arithmetic, formula by formula, from the worst-case limbs of each input's type.\n"
      "Margin: log2(room) - log2(need) in bits, the tightest of each kind of check (constants and limbs\n"
      "that fill their room exactly are counted apart).\n\n");
  std::size_t formulas = 0, failed = 0;
  for (const b::Backend& backend : config) {
    for (const b::Formula& formula : backend.formulas) {
      const b::FormulaResult r = b::analyse(backend, formula);
      print_result(r, formula.source);
      ++formulas;
      if (!r.ok()) ++failed;
    }
  }
  std::printf("\n%zu formulas, %zu failed\n", formulas, failed);
  return failed == 0 ? 0 : 1;
}
