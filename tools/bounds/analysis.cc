/*
 * Runs a backend's formulas over intervals instead of numbers. Each step's expression is parsed
 * from text into a tree, then evaluated depth first: names are looked up, operands are checked
 * against the operation's stated bounds, its model computes the result, and that result is checked
 * in turn. The assigned value is checked once more against the declared type and stored under its
 * target, where later steps find it, so steps must run in order. One recorder per formula gathers
 * margins and failures. A bound that does not hold becomes a finding, while a mistake in the
 * tables or in an expression throws std::invalid_argument.
 */
#include "analysis.h"

#include <cctype>
#include <stdexcept>

#include "machine.h"

namespace torvel::bounds {

// The lower end of each limb keeps its default of 0. A negative count would turn into a huge size,
// so count must be at least 0.
Bound every_limb_below(int count, u128 below) { return Bound(static_cast<std::size_t>(count), LimbBound{below}); }

// The wrapper drops the backend, which such models do not need. The interpreter compares the
// operand count with the operation's parameters before calling a model, so at() throws only when
// the table lists fewer parameters than f takes.
Model model_of(Limbs (*f)(Recorder&, const Limbs&)) {
  return [f](Recorder& recorder, const Backend&, const Args& args) { return f(recorder, args.at(0)); };
}

Model model_of(Limbs (*f)(Recorder&, const Limbs&, const Limbs&)) {
  return [f](Recorder& recorder, const Backend&, const Args& args) { return f(recorder, args.at(0), args.at(1)); };
}

Model model_of(Limbs (*f)(Recorder&, const Limbs&, const Limbs&, const Limbs&)) {
  return [f](Recorder& recorder, const Backend&, const Args& args) {
    return f(recorder, args.at(0), args.at(1), args.at(2));
  };
}

Model unchanged() {
  return [](Recorder&, const Backend&, const Args& args) { return args.at(0); };
}

Limbs either(const Limbs& a, const Limbs& b) {
  Limbs r(a.size());
  // The hull keeps one interval per limb: [0, 5] and [8, 9] become [0, 9], which also admits 6 and
  // 7. A b shorter than a throws std::out_of_range.
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = hull(a[i], b.at(i));
  return r;
}

// For example, (5, 51) gives 0, 51, 102, 153, 204.
std::vector<int> positions_every(int count, int bits) {
  std::vector<int> positions;
  for (int i = 0; i < count; ++i) positions.push_back(i * bits);
  return positions;
}

namespace {

// Recursive descent with one shared position, so an object parses one text once. It keeps only a
// view, and the text must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Expression parse_all() {
    Expression e = parse();
    skip_spaces();
    // Without this test, "add(a, b) c" would parse as the call alone. It fails at column 10,
    // counted from 0.
    if (pos_ != text_.size()) fail("unexpected text");
    return e;
  }

 private:
  Expression parse() {
    Expression e;
    skip_spaces();
    const std::size_t start = pos_;
    // A dot belongs to the name, so "p.X" is a single variable and not a member access. The cast
    // matters because std::isalnum is undefined for negative char values.
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' || text_[pos_] == '.')) {
      ++pos_;
    }
    if (pos_ == start) fail("a name expected");
    e.name = std::string(text_.substr(start, pos_ - start));
    skip_spaces();
    if (pos_ < text_.size() && text_[pos_] == '(') {
      e.call = true;
      ++pos_;
      skip_spaces();
      // An empty list is accepted here because parse() insists on a name. "f()" thus stays a call
      // without arguments, distinct from the plain name "f", while "f(a,)" still fails.
      if (pos_ < text_.size() && text_[pos_] == ')') {
        ++pos_;
        return e;
      }
      while (true) {
        e.args.push_back(parse());
        skip_spaces();
        if (pos_ < text_.size() && text_[pos_] == ',') {
          ++pos_;
        } else if (pos_ < text_.size() && text_[pos_] == ')') {
          ++pos_;
          break;
        } else {
          fail("',' or ')' expected");
        }
      }
    }
    return e;
  }

  void skip_spaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  [[noreturn]] void fail(const char* why) const {
    throw std::invalid_argument(std::string(why) + " at column " + std::to_string(pos_) + " of \"" +
                                std::string(text_) + "\"");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

const Bound& bound_named(const Backend& backend, const std::string& key) {
  const auto it = backend.bounds.find(key);
  if (it == backend.bounds.end()) throw std::invalid_argument(backend.name + " states no bound \"" + key + "\"");
  return it->second;
}

// Every limb of v against its bound: below it, and at least its lower end.
void check_within(Recorder& recorder, const Limbs& v, const Bound& bound, const std::string& what) {
  // A differing limb count means the tables disagree, so it throws instead of being recorded as a
  // failed bound.
  if (v.size() != bound.size()) {
    throw std::invalid_argument(what + ": " + std::to_string(v.size()) + " limbs against a bound of " +
                                std::to_string(bound.size()));
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::string limb = what + " " + limb_name(static_cast<int>(i));
    recorder.below(Kind::stated_bound, v[i], bound[i].below, limb);
    // A lower end of 0 demands nothing and would only add an empty check. The arguments are
    // reversed compared with the check above: the bound comes first, then the limb's smallest
    // value.
    if (bound[i].at_least != 0) recorder.covers(Kind::stated_bound, bound[i].at_least, v[i].lo, limb + " (lower end)");
  }
}

class Interpreter {
 public:
  Interpreter(const Backend& backend, Recorder& recorder, std::map<std::string, Limbs>& values)
      : backend_(backend), recorder_(recorder), values_(values) {}

  Limbs evaluate(const Expression& e) {
    if (!e.call) {
      // Variables are tried before constants, so a target with a constant's name hides it from
      // then on.
      if (const auto it = values_.find(e.name); it != values_.end()) return it->second;
      if (const auto it = backend_.constants.find(e.name); it != backend_.constants.end()) {
        Limbs limbs;
        // A constant is known exactly, so each limb becomes an interval of a single value.
        for (const u128 limb : it->second.limbs) limbs.push_back(exactly(limb));
        return limbs;
      }
      throw std::invalid_argument(backend_.name + ": unknown name \"" + e.name + "\"");
    }
    const auto it = backend_.operations.find(e.name);
    if (it == backend_.operations.end()) {
      throw std::invalid_argument(backend_.name + ": unknown operation \"" + e.name + "\"");
    }
    const Operation& op = it->second;
    if (e.args.size() != op.params.size()) {
      throw std::invalid_argument(backend_.name + ": " + e.name + " takes " + std::to_string(op.params.size()) +
                                  " operands");
    }
    Args args;
    // Operands are evaluated before the scope below opens. In carry(sub(a, b)) the checks of sub
    // therefore lie outside the scope of carry.
    for (const Expression& arg : e.args) args.push_back(evaluate(arg));
    const Recorder::Scope scope(recorder_, e.name);
    for (std::size_t k = 0; k < args.size(); ++k) {
      if (op.params[k].empty()) continue;
      check_within(recorder_, args[k], bound_named(backend_, op.params[k]), "operand " + std::to_string(k + 1));
    }
    // The model's own intervals are passed on, not the stated result bound, so a tighter result
    // stays tight for the enclosing call and for later steps.
    Limbs result = op.model(recorder_, backend_, args);
    if (!op.result.empty()) check_within(recorder_, result, bound_named(backend_, op.result), "result");
    return result;
  }

 private:
  const Backend& backend_;
  Recorder& recorder_;
  std::map<std::string, Limbs>& values_;
};

const Type& type_named(const Backend& backend, const std::string& name) {
  const auto it = backend.types.find(name);
  if (it == backend.types.end()) throw std::invalid_argument(backend.name + " has no type \"" + name + "\"");
  return it->second;
}

// The value assigned to a variable of `type`, checked against its bound.
void check_type(Recorder& recorder, const Backend& backend, const Limbs& v, const std::string& type) {
  const Type& t = type_named(backend, type);
  if (!t.bound.empty()) check_within(recorder, v, bound_named(backend, t.bound), "as " + type);
}

}  // namespace

Expression parse_expression(std::string_view text) { return Parser(text).parse_all(); }

Limbs worst_case(const Backend& backend, const std::string& type) {
  const Type& t = type_named(backend, type);
  Limbs limbs;
  if (t.bound.empty()) return limbs;
  // Intervals include both ends while a bound excludes its upper one: below 2^51 becomes [0, 2^51
  // - 1]. A bound's below must not be 0, or the subtraction wraps.
  for (const LimbBound& b : bound_named(backend, t.bound)) limbs.push_back(Interval{b.at_least, b.below - 1});
  return limbs;
}

FormulaResult analyse(const Backend& backend, const Formula& formula) {
  Recorder recorder;
  FormulaResult result;
  result.backend = backend.name;
  result.formula = formula.name;
  // The interpreter holds a reference to this same map, so whatever is stored here is at once
  // visible to the next expression.
  std::map<std::string, Limbs>& values = result.values;
  Interpreter interpreter(backend, recorder, values);
  for (const Input& input : formula.inputs) {
    if (input.constant.empty()) {
      values[input.name] = worst_case(backend, input.type);
      continue;
    }
    const Recorder::Scope scope(recorder, input.name + " = " + input.constant);
    // The value a caller passes is computed through the operations, so its checks count towards
    // the formula like those of a step.
    const Limbs v = interpreter.evaluate(parse_expression(input.constant));
    check_type(recorder, backend, v, input.type);
    values[input.name] = v;
  }
  for (const Step& step : formula.steps) {
    const Recorder::Scope scope(recorder, step.target + " = " + step.expression);
    const Limbs v = interpreter.evaluate(parse_expression(step.expression));
    check_type(recorder, backend, v, step.type);
    // Stored only after evaluation, so a step may read the old value of its own target. Assigning
    // a target again replaces it.
    values[step.target] = v;
  }
  // Outputs do not affect the analysis; this catches a misspelt name. An input passed straight
  // through counts as present.
  for (const std::string& output : formula.outputs) {
    if (!values.contains(output)) {
      throw std::invalid_argument(backend.name + " " + formula.name + ": no output \"" + output + "\"");
    }
  }
  result.kinds = recorder.summaries();
  result.failures = recorder.failures();
  return result;
}

std::vector<FormulaResult> analyse(const Config& config) {
  std::vector<FormulaResult> results;
  for (const Backend& backend : config) {
    for (const Formula& formula : backend.formulas) results.push_back(analyse(backend, formula));
  }
  return results;
}

Config stated_config() { return {portable_backend(), ifma_backend(), avx2_backend()}; }

const Formula& find_formula(const Backend& backend, std::string_view name) {
  for (const Formula& formula : backend.formulas) {
    if (formula.name == name) return formula;
  }
  throw std::invalid_argument(backend.name + " has no formula \"" + std::string(name) + "\"");
}

Formula& find_formula(Backend& backend, std::string_view name) {
  // Casting const away is valid because the caller's backend is itself not const. Both overloads
  // share one search and one error.
  return const_cast<Formula&>(find_formula(static_cast<const Backend&>(backend), name));
}

const Backend& find_backend(const Config& config, std::string_view name) {
  for (const Backend& backend : config) {
    if (backend.name == name) return backend;
  }
  throw std::invalid_argument("no backend \"" + std::string(name) + "\"");
}

Backend& find_backend(Config& config, std::string_view name) {
  return const_cast<Backend&>(find_backend(static_cast<const Config&>(config), name));
}

}  // namespace torvel::bounds
