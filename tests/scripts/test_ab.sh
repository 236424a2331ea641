#!/usr/bin/env bash
# Checks scripts/ab with fake programs and fake benchmark binaries whose every
# call follows a plan (call N runs line N of the plan): the order the sides
# run in (A B, B A, A B), the rounds' ratios and their median and range
# (figures chosen so that the median of the ratios differs from the ratio of
# the medians, and a mispaired round changes them), the direction of the
# wall-time ratio, the benchmark figures in microseconds (a counter in seconds
# and a cpu_time in nanoseconds), the arguments passed to the benchmark, and
# every failure: a side exiting non-zero, killed by a signal, printing no
# figure, a filter selecting several cases, a case stopped by an error, a
# missing counter, output that is not JSON, a rate counter, and bad usage.
# Usage: test_ab.sh SOURCE_DIR
set -u
ab=$1/scripts/ab
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# The helpers the plans call: a stress report's figure line, and a Google
# Benchmark JSON document holding the cases given as JSON objects.
cat >"$dir/plan_helpers.sh" <<'EOF'
tps() { echo "   Generation: 0.100s"; echo "   Average TPS: $1"; }
cases() { local IFS=,; printf '{"context": {}, "benchmarks": [%s]}\n' "$*"; }
EOF

# fake NAME PLAN_LINE...: writes $dir/NAME, which appends NAME to $dir/order
# and its arguments to $dir/args, then runs its plan's line N on call N.
fake() {
  local name=$1
  shift
  printf '%s\n' "$@" >"$dir/$name.plan"
  cat >"$dir/$name" <<EOF
#!/usr/bin/env bash
source "$dir/plan_helpers.sh"
echo $name >>"$dir/order"
echo "\$*" >>"$dir/args"
eval "\$(sed -n "\$(grep -cx $name "$dir/order")p" "$dir/$name.plan")"
EOF
  chmod +x "$dir/$name"
}

# run_ab ARGUMENT...: runs scripts/ab from a clean log, its status in
# `status`, its standard output in `out` and error in `err`.
run_ab() {
  rm -f "$dir/order" "$dir/args"
  bash "$ab" "$@" >"$dir/out" 2>"$dir/err"
  status=$?
  out=$(cat "$dir/out")
  err=$(cat "$dir/err")
}

# expect_line WHAT TEXT PATTERN: TEXT has a line matching the extended regex
# PATTERN.
expect_line() {
  grep -Eq -- "$3" <<<"$2" || fail "$1: no line matching '$3' in:"$'\n'"$2"
}

# --- programs: order, TPS ratios, medians, wall-time direction ---------------
# TPS ratios B/A: 300/100 = 3, 220/200 = 1.1, 400/400 = 1; their median 1.1,
# while the medians' ratio is 300/200 = 1.5. B sleeps, so A/B wall is small.
fake prog_a 'tps 100' 'tps 200' 'tps 400'
fake prog_b 'sleep 0.2; tps 300' 'sleep 0.2; tps 220' 'sleep 0.2; tps 400'
run_ab 3 "$dir/prog_a" "$dir/prog_b"
[ "$status" -eq 0 ] || fail "programs: exit status $status, standard error: $err"
[ "$(paste -sd ' ' "$dir/order")" = "prog_a prog_b prog_b prog_a prog_a prog_b" ] ||
  fail "programs: run order $(paste -sd ' ' "$dir/order")"
expect_line programs "$out" '^round 1, A then B: .* TPS B/A 3\.0000$'
expect_line programs "$out" '^round 2, B then A: .* TPS B/A 1\.1000$'
expect_line programs "$out" '^round 3, A then B: .* TPS B/A 1\.0000$'
expect_line programs "$out" '^medians of 3 rounds: A [0-9.]+ s 200 TPS \| B [0-9.]+ s 300 TPS$'
expect_line programs "$out" '^  Average TPS B/A 1\.1000 \(range 1\.0000 to 3\.0000\)$'
wall=$(sed -n 's/^  wall time A\/B \([0-9.]*\) .*/\1/p' <<<"$out")
awk -v r="$wall" 'BEGIN {exit !(r > 0 && r < 0.5)}' || fail "programs: A/B wall ratio '$wall' with B 0.2 s slower"

# An even number of rounds: each median is the mean of the middle two.
fake prog_a 'tps 100' 'tps 300'
fake prog_b 'tps 150' 'tps 600'
run_ab 2 "$dir/prog_a" "$dir/prog_b"
[ "$status" -eq 0 ] || fail "two rounds: exit status $status, standard error: $err"
expect_line "two rounds" "$out" 'A [0-9.]+ s 200 TPS \| B [0-9.]+ s 375 TPS$'
expect_line "two rounds" "$out" '^  Average TPS B/A 1\.7500 \(range 1\.5000 to 2\.0000\)$'

# --- benchmarks: order, ratios, units, arguments ----------------------------
# per_signature in seconds; A/B: 10/5 = 2, 20/25 = 0.8, 40/40 = 1: median 1.
case_json() { printf '{"name": "%s", "run_type": "iteration", "cpu_time": %s, "time_unit": "%s"%s}' "$@"; }
signature_case() { case_json BM_Verify 1 ns ", \"per_signature\": $1"; }
fake bench_a "cases '$(signature_case 1e-05)'" "cases '$(signature_case 2e-05)'" \
  "cases '$(signature_case 4e-05)'"
fake bench_b "cases '$(signature_case 5e-06)'" "cases '$(signature_case 2.5e-05)'" \
  "cases '$(signature_case 4e-05)'"
run_ab --benchmark 'BM_Verify$' per_signature --min-time 0.05 3 "$dir/bench_a" "$dir/bench_b"
[ "$status" -eq 0 ] || fail "benchmarks: exit status $status, standard error: $err"
[ "$(paste -sd ' ' "$dir/order")" = "bench_a bench_b bench_b bench_a bench_a bench_b" ] ||
  fail "benchmarks: run order $(paste -sd ' ' "$dir/order")"
expect_line benchmarks "$out" '^round 1, A then B: A 10\.000 us \| B 5\.000 us \| A/B 2\.0000$'
expect_line benchmarks "$out" '^round 2, B then A: A 20\.000 us \| B 25\.000 us \| A/B 0\.8000$'
expect_line benchmarks "$out" '^medians of 3 rounds, per_signature in us: A 20\.000 \| B 25\.000$'
expect_line benchmarks "$out" '^  per_signature A/B 1\.0000 \(range 0\.8000 to 2\.0000\)$'
[ "$(sort -u "$dir/args")" = "--benchmark_filter=BM_Verify\$ --benchmark_min_time=0.05 --benchmark_format=json" ] ||
  fail "benchmarks: arguments $(sort -u "$dir/args")"

# cpu_time in the run's unit (nanoseconds and milliseconds here), in us.
fake bench_a "cases '$(case_json BM_One 1500 ns '')'"
fake bench_b "cases '$(case_json BM_One 0.003 ms '')'"
run_ab --benchmark BM_One cpu_time 1 "$dir/bench_a" "$dir/bench_b"
[ "$status" -eq 0 ] || fail "cpu_time: exit status $status, standard error: $err"
expect_line cpu_time "$out" '^round 1, A then B: A 1\.500 us \| B 3\.000 us \| A/B 0\.5000$'

# --- failures ------------------------------------------------------------------
# Each case: a name, the plans of A and B ("-" for runs that succeed; B's
# runs in round 2), the arguments before the two paths, and a pattern the
# standard error must match. Every one must exit 1.
ok='tps 100'
json_ok="cases '$(signature_case 1e-05)'"
two_cases="cases '$(signature_case 1e-05)' '$(signature_case 2e-05)'"
stopped="cases '$(case_json BM_Verify 1 ns ', "error_occurred": true, "error_message": "backend not supported"')'"
while IFS='|' read -r name plan_a plan_b arguments pattern; do
  good=$ok
  [[ $arguments != --benchmark* ]] || good=$json_ok
  fake side_a "$good" "$good"
  fake side_b "$good" "$good"
  [ "$plan_a" = - ] || fake side_a "$plan_a"
  [ "$plan_b" = - ] || fake side_b "$good" "$plan_b"
  # shellcheck disable=SC2086  # the arguments are meant to split
  run_ab $arguments "$dir/side_a" "$dir/side_b"
  [ "$status" -eq 1 ] || fail "$name: exit status $status, not 1; standard error: $err"
  expect_line "$name" "$err" "$pattern"
done <<EOF
B exits non-zero in round 2|-|echo boom >&2; exit 3|2|^ab: round 2, B \($dir/side_b\) exited with status 3$
its standard error shown|-|echo boom >&2; exit 3|2|^boom$
A killed by a signal|kill -SEGV \$\$|-|2|^ab: round 1, A \($dir/side_a\) was killed by signal SEGV
A prints no Average TPS|echo "   Duration: 1s"|-|2|^ab: round 1, A .* printed 0 "Average TPS" figures, not one$
B prints two Average TPS|-|tps 1; tps 2|2|^ab: round 2, B .* printed 2 "Average TPS" figures, not one$
A prints a zero TPS|tps 0|-|2|printed Average TPS 0, not a positive figure$
filter selecting two cases|$two_cases|-|--benchmark BM per_signature 2|round 1, A .* selected 2 cases with the filter, not one: \[BM_Verify, BM_Verify\]$
filter selecting none|cases|-|--benchmark BM per_signature 2|round 1, A .* selected 0 cases with the filter
case stopped by an error|-|$stopped|--benchmark BM per_signature 2|round 2, B .* stopped case BM_Verify with the error: backend not supported$
missing counter|$json_ok|-|--benchmark BM per_tx 2|round 1, A .* gave case BM_Verify no number named per_tx$
output not JSON|echo 'BM_Verify 10 ns'|-|--benchmark BM per_signature 2|round 1, A .* printed no benchmark results in JSON$
benchmark exits non-zero|-|exit 4|--benchmark BM per_signature 2|round 2, B .* exited with status 4$
a rate counter|$json_ok|-|--benchmark BM items_per_second 2|cannot be read for items_per_second: a rate, not a time$
EOF

# Bad usage exits 2 without running anything.
fake prog_a 'tps 100'
while IFS='|' read -r name arguments; do
  # shellcheck disable=SC2086
  run_ab $arguments
  [ "$status" -eq 2 ] || fail "usage, $name: exit status $status, not 2"
  [ ! -e "$dir/order" ] || fail "usage, $name: ran $(paste -sd ' ' "$dir/order")"
done <<EOF
one program|$dir/prog_a
four arguments|1 2 $dir/prog_a $dir/prog_a
zero rounds|0 $dir/prog_a $dir/prog_a
rounds not a number|x $dir/prog_a $dir/prog_a
unknown option|--fast $dir/prog_a $dir/prog_a
--min-time without --benchmark|--min-time 1 $dir/prog_a $dir/prog_a
--benchmark without COUNTER|--benchmark BM
--min-time not a number|--benchmark BM per_tx --min-time fast $dir/prog_a $dir/prog_a
EOF

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "scripts/ab: all checks passed"
