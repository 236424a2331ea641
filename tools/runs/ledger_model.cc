// Predicts the stress run's parallel phase at other worker counts from
// traces of real runs (instrumented_run --trace), with the model of
// ledger_model_core.h.
//
// Usage:
//   ledger_model [OPTIONS] TRACE...             a table for each worker count
//   ledger_model [OPTIONS] --validate TRACE...  each trace against its own simulation
// Options:
//   --verify-us X     batch verification per signature (default: the traces' mean)
//   --handover-us X   from a release to a blocked waiter holding the lock (default 0.3)
//   --range-chunks G  ranges of G chunks instead of the pool's plan
//   --workers A,B,... worker counts of the table (default 1,2,4,...,256)
//   --seed S          which trace each transfer's costs come from, with several (default 1)
// Exits 0 on success, 1 on a malformed trace, 2 on bad arguments.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger_model_core.h"
#include "main/worker_pool.h"

namespace {

using namespace torvel::ledger_model;

struct Options {
  std::optional<double> verify_ns;
  Nanoseconds handover_ns = 300;
  RangePlanner planner = torvel::main::WorkerPool::plan_ranges;
  bool planner_is_pool = true;
  std::vector<std::size_t> workers = {1, 2, 4, 8, 16, 32, 64, 128, 256};
  std::uint64_t seed = 1;
  bool validate = false;
  std::vector<std::string> traces;
};

// Prints the complaint and the usage line; exits 2.
[[noreturn]] void usage(const std::string& complaint) {
  std::fprintf(stderr,
               "ledger_model: %s\n"
               "usage: ledger_model [--verify-us X] [--handover-us X] [--range-chunks G] [--workers A,B,...]\n"
               "                    [--seed S] [--validate] TRACE...\n",
               complaint.c_str());
  std::exit(2);
}

// A non-negative integer argument of `option`.
std::uint64_t parse_count(const std::string& text, const char* option) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-') {
    usage(std::string(option) + " takes a non-negative integer, not '" + text + "'");
  }
  return value;
}

// Microseconds on the command line, nanoseconds inside.
double parse_microseconds(const std::string& text, const char* option) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !(value >= 0) || !std::isfinite(value)) {
    usage(std::string(option) + " takes a non-negative number of microseconds, not '" + text + "'");
  }
  return value * 1000;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(std::string(argument) + " needs a value");
      return argv[++i];
    };
    if (argument == "--verify-us") {
      options.verify_ns = parse_microseconds(value(), "--verify-us");
    } else if (argument == "--handover-us") {
      options.handover_ns = std::llround(parse_microseconds(value(), "--handover-us"));
    } else if (argument == "--range-chunks") {
      const std::uint64_t chunks = parse_count(value(), "--range-chunks");
      if (chunks == 0) usage("--range-chunks must be at least 1");
      options.planner = fixed_chunk_ranges(chunks);
      options.planner_is_pool = false;
    } else if (argument == "--workers") {
      options.workers.clear();
      const std::string list = value();
      std::size_t position = 0;
      while (position <= list.size()) {
        const std::size_t comma = std::min(list.find(',', position), list.size());
        const std::uint64_t workers = parse_count(list.substr(position, comma - position), "--workers");
        if (workers == 0) usage("--workers counts must be at least 1");
        options.workers.push_back(workers);
        position = comma + 1;
      }
    } else if (argument == "--seed") {
      options.seed = parse_count(value(), "--seed");
    } else if (argument == "--validate") {
      options.validate = true;
    } else if (argument.starts_with("--")) {
      usage("unknown option " + std::string(argument));
    } else {
      options.traces.emplace_back(argument);
    }
  }
  if (options.traces.empty()) usage("no trace given");
  return options;
}

// The simulation of `workers` with the command line's settings.
SimulationParameters parameters_for(const Options& options, const CostModel& costs, std::size_t workers) {
  return SimulationParameters{.workers = workers,
                              .verify_ns_per_signature = options.verify_ns.value_or(costs.verify_ns_per_signature),
                              .handover_ns = options.handover_ns,
                              .plan_ranges = options.planner};
}

// (simulated - traced) / traced, in percent.
double relative(double simulated, double traced) { return traced == 0 ? 0 : (simulated - traced) / traced * 100; }

// The costs the simulations replay.
void print_costs(const CostModel& costs, const Options& options) {
  const CostSummary summary = summarize(costs);
  std::printf("costs per transfer (means): pre-lock %.3f us, hold %.3f us, after %.3f us, chunk preparation %.3f us\n",
              summary.pre_lock_ns / 1000, summary.hold_ns / 1000, summary.after_ns / 1000, summary.prepare_ns / 1000);
  std::printf("verification %.3f us/signature%s, uncontended lock %.3f us, hand-over %.3f us\n",
              options.verify_ns.value_or(costs.verify_ns_per_signature) / 1000,
              options.verify_ns ? " (given)" : " (traced mean)", static_cast<double>(costs.acquire_ns) / 1000,
              static_cast<double>(options.handover_ns) / 1000);
  std::printf("range hand-out %.3f us, range entry %.3f us, tail %.3f us; ranges: %s\n",
              static_cast<double>(costs.range_handout_ns) / 1000, static_cast<double>(costs.range_entry_ns) / 1000,
              static_cast<double>(costs.tail_ns) / 1000, options.planner_is_pool ? "the pool's plan" : "fixed size");
  std::printf("growth steps (added hold, insertion in shard 0):");
  for (const auto& [capacity, extra] : costs.growth_extra_ns) {
    std::size_t insertion = 0;
    for (const GrowthThreshold& threshold : costs.thresholds[0]) {
      if (threshold.capacity == capacity) insertion = threshold.insertion;
    }
    std::printf(" %zu slots +%.1f us (#%zu);", capacity, static_cast<double>(extra) / 1000, insertion);
  }
  std::printf("\n\n");
}

// The costs of all traces together, simulated at each worker count.
void print_table(const std::vector<Trace>& traces, const Options& options) {
  std::vector<CostModel> models;
  for (const Trace& trace : traces) models.push_back(extract_costs(trace));
  const CostModel costs = combine_costs(models, options.seed);
  std::printf("%zu trace(s), %zu transfers, seed %llu\n", traces.size(), costs.transactions,
              static_cast<unsigned long long>(options.seed));
  print_costs(costs, options);

  const SimulationResult single = simulate(costs, parameters_for(options, costs, 1));
  std::printf("%8s %12s %12s %10s %14s %14s %16s\n", "workers", "span_ms", "TPS", "efficiency", "lock_wait_us",
              "failed_tries", "longest_hold_us");
  for (const std::size_t workers : options.workers) {
    const SimulationResult result = workers == 1 ? single : simulate(costs, parameters_for(options, costs, workers));
    const double transactions = static_cast<double>(result.transactions);
    std::printf("%8zu %12.3f %12.0f %10.3f %14.3f %14.4f %16.1f\n", workers, static_cast<double>(result.span_ns) / 1e6,
                throughput(result), efficiency(result, single),
                static_cast<double>(result.lock_wait_ns) / 1000 / transactions,
                static_cast<double>(result.failed_tries) / transactions,
                static_cast<double>(result.longest_hold_ns) / 1000);
  }
}

// One trace against its simulation at its own worker count and costs.
void print_validation(const Trace& trace, const Options& options) {
  const CostModel costs = extract_costs(trace);
  const SimulationResult simulated = simulate(costs, parameters_for(options, costs, trace.workers));
  const TracedFigures traced = traced_figures(trace);
  // The workers' time counted as the whole span on every worker, and as the
  // ranges add up (without the idle ends).
  const Nanoseconds workers = static_cast<Nanoseconds>(trace.workers);
  const double traced_rest = rest_per_transfer_ns(traced.span_ns * workers, traced.verify_time_ns, trace.transactions);
  const double simulated_rest =
      rest_per_transfer_ns(simulated.span_ns * workers, simulated.verify_time_ns, trace.transactions);
  const double traced_rest_in_ranges =
      rest_per_transfer_ns(traced.worker_time_ns, traced.verify_time_ns, trace.transactions);
  const double simulated_rest_in_ranges =
      rest_per_transfer_ns(simulated.worker_time_ns, simulated.verify_time_ns, trace.transactions);
  const double transactions = static_cast<double>(trace.transactions);
  // A traced failed try is one followed by a chunk verified ahead.
  const double traced_ahead = static_cast<double>(traced.failed_tries) / transactions;
  const double simulated_ahead = static_cast<double>(simulated.chunks_ahead) / transactions;

  std::printf("%s: %zu workers, %zu transfers, verification %.3f us/signature, clock read %.1f ns\n",
              trace.source.c_str(), trace.workers, trace.transactions,
              options.verify_ns.value_or(costs.verify_ns_per_signature) / 1000, trace.clock_read_ns);
  std::printf("  %-18s %14s %14s %9s\n", "", "traced", "simulated", "diff");
  std::printf("  %-18s %14.3f %14.3f %+8.2f%%\n", "span (ms)", static_cast<double>(traced.span_ns) / 1e6,
              static_cast<double>(simulated.span_ns) / 1e6,
              relative(static_cast<double>(simulated.span_ns), static_cast<double>(traced.span_ns)));
  std::printf("  %-18s %14.0f %14.0f %+8.2f%%\n", "TPS", traced.throughput, throughput(simulated),
              relative(throughput(simulated), traced.throughput));
  std::printf("  %-18s %14.3f %14.3f %+8.2f%%\n", "rest/transfer (us)", traced_rest / 1000, simulated_rest / 1000,
              relative(simulated_rest, traced_rest));
  std::printf("  %-18s %14.3f %14.3f %+8.2f%%\n", "  in ranges (us)", traced_rest_in_ranges / 1000,
              simulated_rest_in_ranges / 1000, relative(simulated_rest_in_ranges, traced_rest_in_ranges));
  std::printf("  %-18s %14.4f %14.4f %+8.2f%%\n", "chunks ahead/tx", traced_ahead, simulated_ahead,
              relative(simulated_ahead, traced_ahead));
  if (options.planner_is_pool && !ranges_match_plan(trace, options.planner)) {
    std::printf("  note: the traced ranges are not those WorkerPool::plan_ranges gives\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  try {
    std::vector<Trace> traces;
    for (const std::string& path : options.traces) traces.push_back(read_trace_file(path));
    if (options.validate) {
      for (const Trace& trace : traces) print_validation(trace, options);
    } else {
      print_table(traces, options);
    }
  } catch (const TraceError& error) {
    std::fprintf(stderr, "ledger_model: %s\n", error.what());
    return 1;
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "ledger_model: %s\n", error.what());
    return 2;
  }
  return 0;
}
