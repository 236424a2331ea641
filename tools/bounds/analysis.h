// A bounds analysis of the Ed25519 engine's field arithmetic: interval
// arithmetic, limb by limb, over the exact sequence of field operations of
// every point formula, conversion, encoding and scalar Montgomery step of
// each backend (portable radix 2^51, AVX-512 IFMA radix 2^52, AVX2 radix
// 2^25.5), starting from the worst-case limbs of each input's type.
//
// A backend is described by tables:
//  - its bounds: the limb bounds its headers state for each type and for
//    each operation's inputs and output (the engine's constants: bounds51
//    of backend/arith/field.h itself, and stated_bounds.h's copies of the
//    vector backends', held to the engine's at compile time);
//  - its types: limb positions and bound of each element type;
//  - its operations: the field.h / scalar.cc functions, each with the bounds
//    its header states for its operands and result, what it computes (for
//    the value check of the test) and its interval model, written limb by
//    limb in machine steps (machine.h): products column by column, carries,
//    folds by 19 (38 where AVX2 doubles an odd limb) or 608, each checked
//    for multiplier operand width, lane overflow and underflow;
//  - its formulas: the point.h functions (and the encodings and scalar
//    functions), one step per line of the code, `type target = expression`,
//    with the expression written as the code writes it, e.g.
//        {"Fe52x8", "r.X", "carry(sub_biased(sum_squared, r.Y))"}.
// analyse() runs a formula's steps over intervals, checks every operand and
// result against its stated bound and every assigned value against its
// declared type, and reports per kind of check the tightest margin and
// every failure. plants() are deliberate faults (a bound widened, a carry
// removed, an operand doubled) that the analysis must report.
//
// Thread-safety: the tables are plain values; analyse() is a pure function of
// them.
// Invariants: a bound has one entry per limb of the values it bounds; a
// formula refers only to its inputs, earlier targets, the backend's
// constants and operations (analyse() throws std::invalid_argument otherwise).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ed25519/backend/arith/limb_bounds.h"
#include "interval.h"
#include "recorder.h"

namespace torvel::bounds {

using Limbs = std::vector<Interval>;

// Limb i lies in [at_least, below).
struct LimbBound {
  u128 below;
  u128 at_least = 0;
};
using Bound = std::vector<LimbBound>;

// The same bound on each of `count` limbs.
Bound every_limb_below(int count, u128 below);

// A bound as the engine states it (limb_bounds.h), limb by limb.
template <int LIMB_COUNT>
Bound bound_from(const ed25519::backend::arith::LimbBounds<LIMB_COUNT>& stated) {
  Bound b;
  for (int i = 0; i < LIMB_COUNT; ++i) b.push_back({stated.below[i], stated.at_least[i]});
  return b;
}

// Limb positions 0, bits, 2 bits, ... of `count` limbs.
std::vector<int> positions_every(int count, int bits);

// What an operation computes, in terms of its operands' values modulo the
// formula's modulus; the test evaluates formulas with these to compare the
// real functions' values.
enum class Meaning {
  same,               // the first operand's value (carries, reductions, conversions, encodings)
  add,                // a + b (also columns plus limbs)
  sub,                // a - b (every biased subtraction: the biases are multiples of the modulus)
  neg,                // -a
  mul,                // a b
  square,             // a^2
  twice_square,       // 2 a^2
  select,             // (mask, a, b): b in the lanes set in the mask, else a
  invert,             // a^-1, and 0 for 0
  zero,               // 0
  multiply_add,       // (a, b, z): z + a b
  montgomery_reduce,  // t / R mod L, R = 2^260
  montgomery_mul,     // a b / R mod L
  encode,             // (x, y): y + 2^255 (x mod 2), both fully reduced: the point encoding
};

enum class Modulus { p, l };

// An element type of a backend: value = sum limb[i] 2^positions[i]. A lane
// mask has no limbs.
struct Type {
  std::vector<int> positions;
  std::string bound;       // key in Backend::bounds ("" for a mask)
  bool canonical = false;  // the value is fully reduced below the modulus (an encoding)
};

struct Backend;
using Args = std::vector<Limbs>;
using Model = std::function<Limbs(Recorder& recorder, const Backend& backend, const Args& args)>;

struct Operation {
  std::vector<std::string> params;  // per operand, the key of its stated bound ("" when none is stated)
  std::string result;               // the key of the result's stated bound ("" when none)
  Meaning meaning;
  Model model;
};

// The model of an operation written as a function of its operands.
Model model_of(Limbs (*f)(Recorder& recorder, const Limbs& a));
Model model_of(Limbs (*f)(Recorder& recorder, const Limbs& a, const Limbs& b));
Model model_of(Limbs (*f)(Recorder& recorder, const Limbs& a, const Limbs& b, const Limbs& c));

// The model of an operation that moves its operand's limbs unchanged (a
// broadcast, a store of limbs as bytes).
Model unchanged();

// Every value of a and of b, limb by limb: what a lane select may give.
Limbs either(const Limbs& a, const Limbs& b);

// A constant of a backend's code (2d, R mod L): its type and exact limbs.
struct Constant {
  std::string type;
  std::vector<u128> limbs;
};

// A formula's parameter. With `constant` set it is not a worst-case input but
// the value every caller passes, given as an expression over the backend's
// constants (the IFMA and AVX2 to_cached take d2 = splat(D2)).
struct Input {
  std::string type, name;
  std::string constant = "";
};

// `type target = expression;`
struct Step {
  std::string type, target, expression;
};

// first followed by second: a formula's own steps, then a shared tail.
template <class T>
std::vector<T> then(std::vector<T> first, const std::vector<T>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct Formula {
  std::string name;    // the code's name, with the argument forms where it is overloaded
  std::string source;  // the file that defines it
  Modulus modulus = Modulus::p;
  std::vector<Input> inputs;
  std::vector<Step> steps;
  std::vector<std::string> outputs;  // targets (or inputs) in the order the function returns them
};

struct Backend {
  std::string name;  // the engine's backend_name()
  std::map<std::string, Bound> bounds;
  std::map<std::string, Type> types;
  std::map<std::string, Operation> operations;
  std::map<std::string, Constant> constants;
  std::vector<Formula> formulas;
};

using Config = std::vector<Backend>;

// The three backends as their headers and code state them.
Backend portable_backend();
Backend ifma_backend();
Backend avx2_backend();
Config stated_config();

// A parsed expression: a name (variable or constant), or a call of an
// operation with its arguments.
struct Expression {
  std::string name;
  bool call = false;
  std::vector<Expression> args;
};
// Parses `name` or `name(expression, ...)`; throws std::invalid_argument.
Expression parse_expression(std::string_view text);

struct FormulaResult {
  std::string backend, formula;
  std::array<KindSummary, KIND_COUNT> kinds{};
  std::vector<Finding> failures;
  std::map<std::string, Limbs> values;  // every input and target, as the last step left it
  bool ok() const { return failures.empty(); }
};

FormulaResult analyse(const Backend& backend, const Formula& formula);
std::vector<FormulaResult> analyse(const Config& config);

// Every value the limbs of `type` may take: [at_least, below - 1] per limb
// (no limbs for a lane mask).
Limbs worst_case(const Backend& backend, const std::string& type);

const Formula& find_formula(const Backend& backend, std::string_view name);
Formula& find_formula(Backend& backend, std::string_view name);
const Backend& find_backend(const Config& config, std::string_view name);
Backend& find_backend(Config& config, std::string_view name);

// A deliberate fault: applied to the stated config, the analysis must report
// a failure of kind `expected` in the named formula, at a place whose
// description contains `expected_where`.
struct Plant {
  std::string name, description;
  std::string backend, formula;
  Kind expected;
  std::string expected_where;
  std::function<void(Config&)> apply;
};
const std::vector<Plant>& plants();

}  // namespace torvel::bounds
