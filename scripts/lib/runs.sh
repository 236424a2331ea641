# Sourced by the scripts that time whole runs (scripts/ab, scripts/compare,
# scripts/plots): runs one measured process and, when that run fails or its
# output lacks the figure looked for, stops the whole script with what is
# needed to see why. The caller sets `scratch` to a directory it owns and
# removes: each run's standard output and error land in $scratch/out and
# $scratch/err, replaced by the next run's. The results are globals the
# caller reads: run_seconds and figure.
# shellcheck shell=bash disable=SC2034,SC2154  # the globals above

# stop_run WHAT PROBLEM: prints "SCRIPT: WHAT PROBLEM", the run's standard
# error and the end of its standard output, and exits 1. WHAT names the run
# (for example "round 3, B (build/bench_verify)").
stop_run() {
  {
    echo "${0##*/}: $1 $2"
    if [ -s "$scratch/err" ]; then
      echo "its standard error:"
      cat "$scratch/err"
    else
      echo "its standard error was empty"
    fi
    if [ -s "$scratch/out" ]; then
      echo "the end of its standard output:"
      tail -n 10 "$scratch/out"
    else
      echo "its standard output was empty"
    fi
  } >&2
  exit 1
}

# run_measured WHAT COMMAND...: runs COMMAND and sets run_seconds to its wall
# time, start to exit, in seconds to the microsecond (bash's EPOCHREALTIME,
# whose decimal mark follows the locale). A non-zero exit stops the script.
run_measured() {
  local what=$1 status=0 start end
  shift
  start=${EPOCHREALTIME/,/.}
  "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
  end=${EPOCHREALTIME/,/.}
  run_seconds=$(awk -v start="$start" -v end="$end" 'BEGIN {printf "%.6f\n", end - start}')
  ((status == 0)) && return 0
  if ((status > 128)) && [ -n "$(kill -l $((status - 128)) 2>/dev/null)" ]; then
    stop_run "$what" "was killed by signal $(kill -l $((status - 128))) (exit status $status)"
  fi
  stop_run "$what" "exited with status $status"
}

# report_line WHAT LABEL: sets `figure` to the number on the one line of the
# last run's standard output that reads "   LABEL: NUMBER" (as the stress
# report prints its figures; a trailing "s" unit is dropped), or stops the
# script when there is no such line, more than one, or the number is not
# positive (every ratio divides by it).
report_line() {
  local what=$1 label=$2 values count
  values=$(sed -n "s/^   $label: \\([0-9][0-9.]*\\)s\\{0,1\\}\$/\\1/p" "$scratch/out")
  count=$(grep -c . <<<"$values" || true)
  ((count == 1)) || stop_run "$what" "printed $count \"$label\" figures, not one"
  awk -v x="$values" 'BEGIN {exit !(x > 0)}' || stop_run "$what" "printed $label $values, not a positive figure"
  figure=$values
}

# benchmark_figure WHAT BENCH FILTER COUNTER MIN_TIME: runs the Google
# Benchmark binary BENCH on the cases the --benchmark_filter regex FILTER
# selects, each for --benchmark_min_time MIN_TIME, and sets `figure` to the
# time COUNTER gives for the one case selected, in microseconds: a user
# counter holding seconds per item (an inverted rate, such as per_signature
# or per_tx), or cpu_time or real_time per iteration (in the run's time
# unit). Stops the script when the run fails, when FILTER selects no case or
# several, when the case stopped with an error, or when it has no such
# counter. Rates (counters named *_per_second) are not times and are refused.
benchmark_figure() {
  local what=$1 bench=$2 filter=$3 counter=$4 min_time=$5 answer
  [[ $counter != *_per_second ]] || stop_run "$what" "cannot be read for $counter: a rate, not a time"
  run_measured "$what" "$bench" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
    --benchmark_format=json
  # One line: "ok MICROSECONDS" or "problem TEXT".
  # shellcheck disable=SC2016  # jq's variables, not the shell's
  answer=$(jq -r --arg counter "$counter" '
    [.benchmarks[] | select((.run_type // "iteration") == "iteration")] as $cases
    | if ($cases | length) != 1 then
        "problem selected \($cases | length) cases with the filter, not one: [\($cases | map(.name) | join(", "))]"
      elif $cases[0].error_occurred then
        "problem stopped case \($cases[0].name) with the error: \($cases[0].error_message)"
      elif ($cases[0][$counter] | type) != "number" then
        "problem gave case \($cases[0].name) no number named \($counter)"
      elif $counter == "cpu_time" or $counter == "real_time" then
        ({"ns": 0.001, "us": 1, "ms": 1000, "s": 1000000}[$cases[0].time_unit]) as $scale
        | if $scale then "ok \($cases[0][$counter] * $scale)" else "problem used the time unit \($cases[0].time_unit)" end
      else
        "ok \($cases[0][$counter] * 1000000)"
      end' "$scratch/out" 2>/dev/null) || stop_run "$what" "printed no benchmark results in JSON"
  [[ $answer == ok* ]] || stop_run "$what" "${answer#problem }"
  figure=${answer#ok }
  awk -v x="$figure" 'BEGIN {exit !(x > 0)}' || stop_run "$what" "gave $counter $figure, not a positive time"
}
