// The instrumented-run driver's JSON: validated against
// docs/instrumented_run.schema.json by a validator of the schema's keywords,
// which is itself checked to reject what it must and to refuse any keyword
// it does not know; and the figures checked against the options, against
// each other and against the driver's text output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ledger/runtime/runtime.h"
#include "main/report.h"
#include "main/worker_pool.h"

namespace {

using Json = nlohmann::json;

// ---- The validator -------------------------------------------------------------

// A schema uses a keyword, or a form of one, that the validator cannot check.
class SchemaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks a JSON Schema (draft 2020-12) of this subset: type (a name or a list
// of names), properties, required, additionalProperties (a boolean), items (a
// schema), minimum, enum, and the annotations $schema, title and description.
// Every subschema is checked up front, whether or not a document reaches it,
// so a keyword the validator does not know fails instead of passing silently.
class SchemaValidator {
 public:
  // Checks the member, since the parameter has been moved from. A refused schema throws here, so
  // no validator exists for it, and validate can read keyword values without testing their form
  // again.
  explicit SchemaValidator(Json schema) : schema_(std::move(schema)) { check_schema(schema_, "#"); }

  // Every place where `document` breaks the schema, as "PATH: what"; empty
  // when it conforms.
  std::vector<std::string> violations(const Json& document) const {
    // The empty path stands for the document's root, which messages show as "/".
    std::vector<std::string> found;
    validate(schema_, document, "", found);
    return found;
  }

 private:
  // Walks the schema itself, without a document, and throws at the first thing it cannot handle.
  // `where` grows with each step down, giving places such as "#/properties/list/items". Recursion
  // goes through properties and items, the two supported keywords that hold subschemas.
  static void check_schema(const Json& schema, const std::string& where) {
    if (!schema.is_object()) throw SchemaError(where + ": a schema must be an object");
    for (const auto& [keyword, value] : schema.items()) {
      const std::string at = where + "/" + keyword;
      if (keyword == "$schema" || keyword == "title" || keyword == "description") {
        if (!value.is_string()) throw SchemaError(at + ": must be a string");
      } else if (keyword == "type") {
        // A single name is wrapped in a one-element array so that both forms of type go through
        // the same loop.
        const Json names = value.is_array() ? value : Json::array({value});
        for (const Json& name : names) {
          if (!name.is_string() || !known_type(name.get<std::string>())) throw SchemaError(at + ": unknown type");
        }
      } else if (keyword == "properties") {
        if (!value.is_object()) throw SchemaError(at + ": must be an object");
        // The keys here are property names, not keywords, so a property may have any name and only
        // its subschema is checked.
        for (const auto& [name, subschema] : value.items()) check_schema(subschema, at + "/" + name);
      } else if (keyword == "required") {
        if (!value.is_array()) throw SchemaError(at + ": must be an array");
        for (const Json& name : value) {
          if (!name.is_string()) throw SchemaError(at + ": must list names");
        }
      } else if (keyword == "additionalProperties") {
        // validate reads this value as a bool, so the form that holds a schema has to be refused
        // here.
        if (!value.is_boolean()) throw SchemaError(at + ": only a boolean is supported");
      } else if (keyword == "items") {
        // A list of schemas is refused by the object test at the top of the recursive call.
        check_schema(value, at);
      } else if (keyword == "minimum") {
        if (!value.is_number()) throw SchemaError(at + ": must be a number");
      } else if (keyword == "enum") {
        if (!value.is_array() || value.empty()) throw SchemaError(at + ": must be a non-empty array");
      } else {
        throw SchemaError(at + ": unknown keyword");
      }
    }
  }

  static bool known_type(const std::string& name) {
    for (const char* known : {"object", "array", "string", "integer", "number", "boolean", "null"}) {
      if (name == known) return true;
    }
    return false;
  }

  // Names are compared in turn, and whatever is left at the end is treated as "integer". That
  // holds only because check_schema has already refused names outside known_type, so a type added
  // there needs a branch here too.
  static bool has_type(const Json& value, const std::string& name) {
    if (name == "object") return value.is_object();
    if (name == "array") return value.is_array();
    if (name == "string") return value.is_string();
    if (name == "boolean") return value.is_boolean();
    if (name == "null") return value.is_null();
    if (name == "number") return value.is_number();
    // An integer is any number without a fractional part (2.0 included).
    if (value.is_number_integer()) return true;
    // Compares the number with its own whole part: 3.0 equals 3 and passes, 1.5 differs from 1 and
    // does not.
    return value.is_number_float() && std::trunc(value.get<double>()) == value.get<double>();
  }

  // Adds breaches to `found` and carries on, so one call can report several. Each keyword is
  // applied on its own, and those for numbers, objects or arrays skip values of another kind. A
  // wrong type therefore gives one entry and no knock-on ones: "1" for count fails type but is not
  // also compared with the minimum.
  static void validate(const Json& schema, const Json& value, const std::string& path,
                       std::vector<std::string>& found) {
    // Only messages use `at`. Child paths are built from `path`, which is empty at the root, so a
    // member is reported as "/count" and not as "//count".
    const std::string at = path.empty() ? "/" : path;
    if (const auto type = schema.find("type"); type != schema.end()) {
      const Json names = type->is_array() ? *type : Json::array({*type});
      bool matched = false;
      for (const Json& name : names) matched = matched || has_type(value, name.get<std::string>());
      if (!matched) found.push_back(at + ": not of type " + type->dump());
    }
    if (const auto options = schema.find("enum"); options != schema.end()) {
      bool listed = false;
      for (const Json& option : *options) listed = listed || option == value;
      if (!listed) found.push_back(at + ": " + value.dump() + " is not one of " + options->dump());
    }
    // The bound is inclusive: with a minimum of 1, a count of 1 passes and 0 is reported.
    if (const auto minimum = schema.find("minimum"); minimum != schema.end() && value.is_number()) {
      if (value.get<double>() < minimum->get<double>()) found.push_back(at + ": below " + minimum->dump());
    }
    if (value.is_object()) {
      const auto properties = schema.find("properties");
      // An absent member has no path of its own, so the breach is reported at the object that
      // lacks it, as in "/: lacks count".
      if (const auto required = schema.find("required"); required != schema.end()) {
        for (const Json& name : *required) {
          if (!value.contains(name.get<std::string>())) found.push_back(at + ": lacks " + name.get<std::string>());
        }
      }
      // A member named in properties is checked against its subschema. One that is not named is
      // accepted unconditionally unless additionalProperties is present and false.
      for (const auto& [name, member] : value.items()) {
        if (properties != schema.end() && properties->contains(name)) {
          // The contains test above is a precondition: operator[] on a const Json object must not
          // be given a key that is absent.
          validate((*properties)[name], member, path + "/" + name, found);
        } else if (const auto additional = schema.find("additionalProperties");
                   additional != schema.end() && !additional->get<bool>()) {
          found.push_back(at + ": unexpected property " + name);
        }
      }
    }
    if (value.is_array()) {
      if (const auto items = schema.find("items"); items != schema.end()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
          // The index becomes a path step, so the second element of list is reported as "/list/1".
          validate(*items, value[i], path + "/" + std::to_string(i), found);
        }
      }
    }
  }

  Json schema_;
};

// Each bad document breaks one rule and must give exactly one violation, which tests both that the
// breach is found and that it sets off no others.
TEST(SchemaValidator, RejectsEveryBreachOfEachKeyword) {
  const SchemaValidator validator(Json::parse(R"({
    "type": "object",
    "properties": {
      "name": {"type": "string", "enum": ["a", "b"]},
      "count": {"type": "integer", "minimum": 1},
      "ratio": {"type": ["number", "null"]},
      "list": {"type": "array", "items": {"type": "boolean"}}
    },
    "required": ["name", "count"],
    "additionalProperties": false
  })"));
  struct Case {
    const char* what;
    const char* document;
    const char* violation;  // the start of the one violation expected; empty: none
  };
  const Case cases[] = {
      {"conforming", R"({"name": "a", "count": 1, "ratio": null, "list": [true, false]})", ""},
      {"integer written with a point", R"({"name": "b", "count": 3.0, "ratio": 0.5})", ""},
      {"missing required", R"({"name": "a"})", "/: lacks count"},
      {"wrong type", R"({"name": "a", "count": "1"})", "/count: not of type"},
      {"fraction for an integer", R"({"name": "a", "count": 1.5})", "/count: not of type"},
      {"below minimum", R"({"name": "a", "count": 0})", "/count: below"},
      {"not in enum", R"({"name": "c", "count": 1})", "/name: \"c\" is not one of"},
      {"none of a type list", R"({"name": "a", "count": 1, "ratio": "x"})", "/ratio: not of type"},
      {"wrong item", R"({"name": "a", "count": 1, "list": [true, 1]})", "/list/1: not of type"},
      {"additional property", R"({"name": "a", "count": 1, "extra": 0})", "/: unexpected property extra"},
      {"not an object", R"([1])", "/: not of type"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> found = validator.violations(Json::parse(c.document));
    if (std::string(c.violation).empty()) {
      EXPECT_TRUE(found.empty()) << c.what << ": " << (found.empty() ? "" : found.front());
    } else {
      ASSERT_EQ(found.size(), 1u) << c.what;
      // rfind with position 0 can match only at the start of the string, so this is a prefix test.
      // The rest of the message, such as the dumped type, is left open.
      EXPECT_EQ(found.front().rfind(c.violation, 0), 0u) << c.what << ": " << found.front();
    }
  }
}

// Keywords (or forms) outside the subset, at the top and deep in a
// subschema no document reaches.
TEST(SchemaValidator, RefusesSchemasItCannotCheck) {
  // The entry with maxLength hides the unknown keyword two levels down, where only the walk at
  // construction finds it. The last entry uses true as a schema, which fails because check_schema
  // demands an object.
  const char* schemas[] = {
      R"({"type": "object", "maximum": 3})",
      R"({"pattern": "^a"})",
      R"({"$ref": "#/x"})",
      R"({"oneOf": [{"type": "string"}]})",
      R"({"type": "float"})",
      R"({"additionalProperties": {"type": "string"}})",
      R"({"items": [{"type": "string"}]})",
      R"({"properties": {"never": {"properties": {"deeper": {"type": "string", "maxLength": 2}}}}})",
      R"({"properties": {"x": true}})",
  };
  for (const char* schema : schemas) {
    EXPECT_THROW(SchemaValidator(Json::parse(schema)), SchemaError) << schema;
  }
}

// ---- The driver's output --------------------------------------------------------

constexpr std::uint64_t TRANSACTIONS = 2000;

// The defaults describe a run that gave nothing: status -1 for no normal exit, and a null document
// when no JSON was written.
struct DriverRun {
  int status = -1;
  std::string out;
  Json document;
};

// A file that cannot be opened gives an empty string, not an error. run_driver relies on this to
// recognise a run that left no document.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the driver with `arguments` and --json; its status, standard output
// and document.
DriverRun run_driver(const std::string& arguments, const std::string& name) {
  // The name keeps the output files of the two runs apart.
  const std::string base = testing::TempDir() + "instrumented_run_" + name;
  const std::string command = std::string(INSTRUMENTED_RUN) + " " + arguments + " --json " + base + ".json >" +
                              base + ".out 2>" + base + ".err";
  const int status = std::system(command.c_str());
  DriverRun run;
  // system returns a wait status, not an exit code, and WEXITSTATUS has a meaning only when
  // WIFEXITED holds.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(base + ".out");
  const std::string json = read_file(base + ".json");
  // Parsing an empty text would throw and hide the exit status, so the document stays null in that
  // case. Text that is present but malformed still throws.
  if (!json.empty()) run.document = Json::parse(json);
  // Records the failure with the driver's error output but still returns, so the caller gets the
  // run. The tests then stop at their own check of the status.
  if (run.status != 0) ADD_FAILURE() << command << " exited " << run.status << ": " << read_file(base + ".err");
  return run;
}

// What follows `prefix` on each line of `text` that starts with it.
std::vector<std::string> values_after(const std::string& text, const std::string& prefix) {
  // With the prefix "   Duration: ", the line "   Duration: 1.000s" yields "1.000s". Values keep
  // the order of the lines, so comparing the whole vector also checks how many such lines were
  // printed.
  std::vector<std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
  }
  return values;
}

// Runs the driver twice for the whole suite, once without and once with --memory, and shares the
// results through static pointers. Tests must leave these objects unchanged, since the others read
// them too; a test that needs to alter a document works on a copy.
class InstrumentedRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::ifstream schema_file(INSTRUMENTED_RUN_SCHEMA);
    // Constructing the validator also checks the schema file itself: a keyword outside the
    // supported subset throws here, before the driver is started.
    validator_ = new SchemaValidator(Json::parse(schema_file));
    const std::string common = "--transactions " + std::to_string(TRANSACTIONS) + " --runs 2";
    plain_ = new DriverRun(run_driver(common, "plain"));
    memory_ = new DriverRun(run_driver(common + " --memory", "memory"));
  }
  static void TearDownTestSuite() {
    delete validator_;
    delete plain_;
    delete memory_;
  }

  static SchemaValidator* validator_;
  static DriverRun* plain_;
  static DriverRun* memory_;
};
SchemaValidator* InstrumentedRun::validator_ = nullptr;
DriverRun* InstrumentedRun::plain_ = nullptr;
DriverRun* InstrumentedRun::memory_ = nullptr;

TEST_F(InstrumentedRun, DocumentsMatchTheSchema) {
  for (const DriverRun* run : {plain_, memory_}) {
    ASSERT_EQ(run->status, 0);
    const std::vector<std::string> found = validator_->violations(run->document);
    // The message is evaluated only when the expectation fails, and then `found` has at least one
    // entry, so front() is valid.
    EXPECT_TRUE(found.empty()) << found.size() << " violations, the first: " << found.front();
  }
  EXPECT_FALSE(plain_->document.contains("memory"));
  EXPECT_TRUE(memory_->document.contains("memory"));
}

// The schema holds the real document to its shape: each breakage of it is
// found where it was made.
TEST_F(InstrumentedRun, SchemaRejectsBrokenDocuments) {
  // The run with --memory is used because one of the cases breaks an entry of the memory phases.
  ASSERT_EQ(memory_->status, 0);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*breakage)(Json&);
    const char* violation;
  };
  const Case cases[] = {
      {"run without duration", [](Json& d) { d["runs"][0].erase("duration_seconds"); }, "/runs/0: lacks"},
      {"no generation steps", [](Json& d) { d["generation"].erase("steps"); }, "/generation: lacks"},
      {"no seeds step", [](Json& d) { d["generation"]["steps"].erase("seeds"); }, "/generation/steps: lacks"},
      {"count as text", [](Json& d) { d["configuration"]["transactions"] = "2000"; },
       "/configuration/transactions: not of type"},
      {"fractional signatures", [](Json& d) { d["runs"][1]["workers"][0]["signatures"] = 1.5; },
       "/runs/1/workers/0/signatures: not of type"},
      {"negative seconds", [](Json& d) { d["runs"][1]["workers"][0]["application_seconds"] = -0.1; },
       "/runs/1/workers/0/application_seconds: below"},
      {"no workers", [](Json& d) { d["configuration"]["workers"] = 0; }, "/configuration/workers: below"},
      {"unknown verification", [](Json& d) { d["configuration"]["verification"] = "fast"; },
       "/configuration/verification: \"fast\" is not one of"},
      {"stray figure", [](Json& d) { d["runs"][0]["idle_seconds"] = 0.0; }, "/runs/0: unexpected property"},
      {"phase without name", [](Json& d) { d["memory"]["phases"][2].erase("phase"); }, "/memory/phases/2: lacks"},
      {"runs not a list", [](Json& d) { d["runs"] = Json::object(); }, "/runs: not of type"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so breakages do not add up and the shared document stays
    // intact.
    Json broken = memory_->document;
    c.breakage(broken);
    const std::vector<std::string> found = validator_->violations(broken);
    // Exactly one violation means that the breakage was noticed and that the rest of the document
    // still conforms.
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found.front().rfind(c.violation, 0), 0u) << c.what << ": " << found.front();
  }
}

// Every transfer is generated by every step, verified once and applied by
// one worker in the pool's planned ranges, and the text shows the figures
// the document holds.
TEST_F(InstrumentedRun, FiguresAddUpAndMatchTheText) {
  for (const DriverRun* run : {plain_, memory_}) {
    ASSERT_EQ(run->status, 0);
    const Json& d = run->document;
    const Json& configuration = d["configuration"];
    EXPECT_EQ(configuration["transactions"], TRANSACTIONS);
    EXPECT_EQ(configuration["runs"], 2);
    EXPECT_EQ(configuration["verification"], "engine");
    EXPECT_EQ(configuration["backend_from_dispatch"], true);
    EXPECT_EQ(configuration["backend"], configuration["generation_backend"]);
    EXPECT_FALSE(configuration.contains("verify_standin_ns"));
    const std::size_t workers = configuration["workers"].get<std::size_t>();

    double steps_seconds = 0;
    for (const auto& [name, step] : d["generation"]["steps"].items()) {
      EXPECT_EQ(step["transfers"], TRANSACTIONS) << name;
      steps_seconds += step["seconds"].get<double>();
    }
    // The steps follow one another inside the generation's span.
    EXPECT_LE(steps_seconds, d["generation"]["seconds"].get<double>());
    // The lower bound catches step times that are missing or far too small: together the steps
    // must fill more than half of the generation's span.
    EXPECT_GT(steps_seconds, 0.5 * d["generation"]["seconds"].get<double>());

    // The plan depends on the worker count, so the count is taken from the document. plan_ranges
    // is static and needs no pool in this process.
    const std::size_t planned_ranges =
        torvel::main::WorkerPool::plan_ranges(TRANSACTIONS, torvel::ledger::Runtime::VERIFY_CHUNK, workers).size();
    // Division rounded up, so that a short last chunk counts as one. If a chunk held 64 transfers,
    // 2000 of them would give 2063 / 64 = 32 chunks.
    const std::uint64_t chunks =
        (TRANSACTIONS + torvel::ledger::Runtime::VERIFY_CHUNK - 1) / torvel::ledger::Runtime::VERIFY_CHUNK;
    ASSERT_EQ(d["runs"].size(), 2u);
    for (const Json& r : d["runs"]) {
      EXPECT_EQ(r["success_count"], TRANSACTIONS);
      EXPECT_EQ(r["failure_count"], 0);
      EXPECT_EQ(r["traced"], false);
      const double tps = r["average_tps"].get<double>();
      // The tolerance is relative, one part in 10^9 of the rate, which leaves room for
      // floating-point rounding but not for a different count or duration.
      EXPECT_NEAR(tps, static_cast<double>(TRANSACTIONS) / r["duration_seconds"].get<double>(), 1e-9 * tps);
      ASSERT_EQ(r["workers"].size(), workers);
      // Only the totals over the workers are fixed. How the ranges are shared out among them can
      // differ from run to run, so no single worker's figures are compared with an expected value.
      std::uint64_t signatures = 0, transfers = 0, calls = 0, ranges = 0;
      double busy = 0;
      for (const Json& w : r["workers"]) {
        signatures += w["signatures"].get<std::uint64_t>();
        transfers += w["transfers"].get<std::uint64_t>();
        calls += w["verifier_calls"].get<std::uint64_t>();
        ranges += w["ranges"].get<std::uint64_t>();
        // Takes the busiest worker instead of the sum, because workers run at the same time and
        // their times added together may exceed the span.
        busy = std::max(busy, w["verification_seconds"].get<double>() + w["application_seconds"].get<double>());
      }
      EXPECT_EQ(signatures, TRANSACTIONS);
      EXPECT_EQ(transfers, TRANSACTIONS);
      EXPECT_EQ(calls, chunks);
      EXPECT_EQ(ranges, planned_ranges);
      // No worker is busy for longer than the span that holds its ranges.
      EXPECT_LE(busy + r["counting_seconds"].get<double>(), r["duration_seconds"].get<double>());
    }
    // This is a lower bound built from the generation and the first run alone; the second run's
    // duration is not part of it.
    EXPECT_GE(d["whole_run_seconds"].get<double>(),
              d["generation"]["seconds"].get<double>() + d["runs"][0]["duration_seconds"].get<double>());

    using torvel::main::format_fixed;
    // Comparing with a one-element vector also requires that the line is printed exactly once.
    EXPECT_EQ(values_after(run->out, "   Generation: "),
              std::vector<std::string>{format_fixed(d["generation"]["seconds"].get<double>(), 3) + "s"});
    EXPECT_EQ(values_after(run->out, "   Whole run: "),
              std::vector<std::string>{format_fixed(d["whole_run_seconds"].get<double>(), 3) + "s"});
    std::vector<std::string> durations, rates;
    for (const Json& r : d["runs"]) {
      durations.push_back(format_fixed(r["duration_seconds"].get<double>(), 3) + "s");
      // The rate is worked out again from the count and the duration, so the printed text is
      // checked independently of the document's average_tps.
      rates.push_back(format_fixed(
          torvel::main::throughput(TRANSACTIONS, r["duration_seconds"].get<double>()), 0));
    }
    EXPECT_EQ(values_after(run->out, "   Duration: "), durations);
    EXPECT_EQ(values_after(run->out, "   Average TPS: "), rates);
  }
}

// The memory figures: a phase after each step of each run, in order, each
// reading consistent, the heap growing by the arrays the sizes give, and the
// sizes of what the runs hold.
TEST_F(InstrumentedRun, MemoryFollowsThePhases) {
  ASSERT_EQ(memory_->status, 0);
  const Json& memory = memory_->document["memory"];
  // Generation appears once, between the first run's runtime and its outcome slots, so run 1 is
  // followed through four phases and run 2 through three. The indexes passed to heap_growth below
  // depend on this order.
  const std::vector<std::string> expected = {
      "start",
      "run 1: runtime created",
      "transactions generated",
      "run 1: outcome slots allocated",
      "run 1: after the timed span",
      "run 2: runtime created",
      "run 2: outcome slots allocated",
      "run 2: after the timed span",
  };
  ASSERT_EQ(memory["phases"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& phase = memory["phases"][i];
    EXPECT_EQ(phase["phase"], expected[i]);
    // Peak resident memory cannot be below the current figure, and the current figure includes the
    // file-backed part. The readings themselves vary between machines, so only these relations are
    // tested.
    EXPECT_GE(phase["vm_hwm_bytes"], phase["vm_rss_bytes"]) << expected[i];
    EXPECT_GE(phase["vm_rss_bytes"], phase["rss_file_bytes"]) << expected[i];
    EXPECT_GT(phase["rss_file_bytes"], 0) << expected[i];
    // Looks for a line starting with the phase's name and a space; the figures printed after it
    // are not compared.
    EXPECT_NE(values_after(memory_->out, expected[i] + " ").size(), 0u) << expected[i] << " not printed";
  }
  const Json& sizes = memory["sizes"];
  // Growth since the previous reading, so `phase` must be at least 1. The subtraction is done in
  // double, which lets a shrinking heap come out negative instead of wrapping round as unsigned
  // values would.
  const auto heap_growth = [&](std::size_t phase) {
    return memory["phases"][phase]["heap_in_use_bytes"].get<double>() -
           memory["phases"][phase - 1]["heap_in_use_bytes"].get<double>();
  };
  // Phase 2 follows the generation and phase 3 the allocation of run 1's outcome slots. The growth
  // may exceed the array's size, because other allocations can fall in the same interval.
  EXPECT_GE(heap_growth(2), sizes["transactions"]["bytes"].get<double>());
  EXPECT_GE(heap_growth(3), sizes["outcome_slots"]["bytes"].get<double>());
  for (const char* array : {"transactions", "outcome_slots"}) {
    EXPECT_EQ(sizes[array]["count"], TRANSACTIONS) << array;
    const std::uint64_t each = sizes[array]["bytes_each"].get<std::uint64_t>();
    EXPECT_EQ(sizes[array]["bytes"], sizes[array]["count"].get<std::uint64_t>() * each) << array;
  }
  const Json& accounts = sizes["accounts"];
  // Every transfer stores a fresh sender and a fresh recipient.
  EXPECT_EQ(accounts["count"], 2 * TRANSACTIONS);
  EXPECT_EQ(accounts["shard_maps"], torvel::ledger::SHARD_COUNT);
  EXPECT_LE(accounts["fewest_per_map"], accounts["most_per_map"]);
  // Slots include the empty ones, so there must be at least as many as the 4000 stored accounts.
  EXPECT_GE(accounts["slots"], accounts["count"]);
  EXPECT_GE(accounts["table_footprint_bytes"], accounts["table_bytes"]);
}

}  // namespace
