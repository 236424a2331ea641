#!/usr/bin/env bash
# The instrumented-run driver's options and refusals, each run on a small
# workload. Refused, with status 2, the usage on standard error and nothing
# on standard output: malformed, repeated and unknown options; an unknown
# backend, the listing options of engine_backends given as backends, and
# every backend the build has but this CPU does not support (engine_backends
# --known less --list), each named on standard error. Accepted: every
# supported backend and libsodium, --workers (and without it, one worker
# per processor of the affinity mask), --verify-standin-ns (whose spin the
# verification time shows), --runs, --trace (which ledger_model
# --validate reads) and --memory, each printing the lines scripts read.
# Usage: test_instrumented_run.sh DRIVER ENGINE_BACKENDS LEDGER_MODEL
set -u
driver=$1
engine_backends=$2
ledger_model=$3
source "$(dirname "$0")/checks.sh"

known=$("$engine_backends" --known) && [ -n "$known" ] || fail "$engine_backends --known failed or printed nothing"
supported=$("$engine_backends" --list) && [ -n "$supported" ] || fail "$engine_backends --list failed or printed nothing"

# Whole chunks and a partial one, on two ranges or more.
small="--transactions 700"

while IFS='|' read -r why args; do
  # shellcheck disable=SC2086  # the arguments are meant to split
  expect_usage "$why" "$driver" $args
done <<'CASES'
a bare number, as the runs once were given|3
unknown option|--lis
option without its value|--workers
zero workers|--workers 0
workers not a number|--workers two
a sign before a count|--runs +2
zero runs|--runs 0
runs with a suffix|--runs 2x
zero transactions|--transactions 0
negative stand-in|--verify-standin-ns -1
stand-in beyond a second per signature|--verify-standin-ns 1000000001
repeated option|--runs 1 --runs 2
repeated flag|--memory --memory
trace without its file|--runs 1 --trace
CASES

# expect_backend_refused WHY KIND NAME: refused as usage, naming the backend.
expect_backend_refused() {
  expect_usage "$1" "$driver" $small --backend "$3"
  grep -qxF "instrumented_run: $2 backend: $3" "$work/err" || fail "$1: backend not named: $(head -1 "$work/err")"
}
expect_backend_refused "unknown backend" unknown no-such-backend
for option in --known --list --selected; do
  expect_backend_refused "listing option $option (engine_backends') as a backend" unknown "$option"
done
unsupported=$(grep -vxF -f <(printf '%s\n' "$supported") <<<"$known")
for backend in $unsupported; do
  expect_backend_refused "unsupported backend $backend" unsupported "$backend"
done

# expect_run WHY ARG...: exits 0 and prints the report's lines once per run
# (two runs where --runs 2 is among the arguments), Generation and Whole run
# once; the output is left in $work/out.
expect_run() {
  local why=$1 runs=1
  shift
  [[ " $* " == *" --runs 2 "* ]] && runs=2
  "$driver" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq 0 ] || { fail "$why: exit status $status: $(cat "$work/err")"; return; }
  [ -s "$work/err" ] && fail "$why: wrote to standard error: $(cat "$work/err")"
  local line count
  for line in '   Generation: [0-9]+\.[0-9]{3}s' '   Whole run: [0-9]+\.[0-9]{3}s' \
              '   Duration: [0-9]+\.[0-9]{3}s' '   Average TPS: [0-9]+' '   Total Processed: 700' '   Failed: 0'; do
    count=$(grep -cxE "$line" "$work/out")
    case $line in
      *Generation*|*Whole*) [ "$count" -eq 1 ] || fail "$why: '$line' $count times, expected once" ;;
      *) [ "$count" -eq "$runs" ] || fail "$why: '$line' $count times, expected $runs" ;;
    esac
  done
}

for backend in $supported libsodium; do
  expect_run "backend $backend" $small --backend "$backend"
  grep -q "^instrumented run: backend $backend," "$work/out" || fail "backend $backend: not the backend named"
done
[ "$(grep -c 'verification: libsodium' "$work/out")" -eq 1 ] || fail "libsodium: not its verification"

expect_run "one worker" $small --workers 1 --runs 2
[ "$(grep -c '^   worker ' "$work/out")" -eq 2 ] || fail "one worker: not one worker line per run"
expect_run "three workers" $small --workers 3
[ "$(grep -c '^   worker ' "$work/out")" -eq 3 ] || fail "three workers: not three worker lines"

# Without --workers, one worker per processor the process may run on.
if command -v taskset >/dev/null; then
  "$driver" $small >"$work/out" 2>&1 || fail "default pool: exit status $?"
  allowed=$(nproc)  # the processors of the affinity mask
  [ "$(grep -c '^   worker ' "$work/out")" -eq "$allowed" ] || fail "default pool: not $allowed worker lines"
  taskset -c 0 "$driver" $small >"$work/out" 2>&1 || fail "one processor: exit status $?"
  [ "$(grep -c '^   worker ' "$work/out")" -eq 1 ] || fail "one processor (taskset -c 0): not one worker line"
fi

# A 20 us spin per signature: the verification time must show it.
expect_run "stand-in" $small --workers 1 --verify-standin-ns 20000
per_signature=$(sed -n 's/^   worker 0: verification [^,]*, 700 signatures, \([0-9.]*\) us each.*/\1/p' "$work/out")
awk -v us="$per_signature" 'BEGIN { exit !(us >= 20.0 && us < 200.0) }' \
  || fail "stand-in: verification ${per_signature:-missing} us per signature, expected the 20 us spin"
grep -q 'verification: standin' "$work/out" || fail "stand-in: not named in the header"

expect_run "trace" $small --workers 2 --trace "$work/trace"
grep -q '^(traced)' "$work/out" && fail "trace: marks the wrong line"
grep -q '^run 1 of 1 (traced):' "$work/out" || fail "trace: run 1 not marked traced"
"$ledger_model" --validate "$work/trace" >"$work/model" 2>&1 || fail "trace: ledger_model refuses it: $(cat "$work/model")"

expect_run "memory" $small --memory
grep -q '^memory after (MiB) ' "$work/out" || fail "memory: no table"
grep -q '^accounts: 1400 in 16 shard maps' "$work/out" || fail "memory: no account sizes"

expect_run "runs" $small --runs 2

# Outputs that cannot be written stop the run before any work.
for option in --json --trace; do
  "$driver" $small "$option" "$work/no-such-dir/file" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 1 ] || fail "$option into a missing folder: exit status $status, expected 1"
  grep -q 'cannot write' "$work/err" || fail "$option into a missing folder: not said"
  [ -s "$work/out" ] && fail "$option into a missing folder: ran anyway"
done

[ "$failures" -eq 0 ] || exit 1
echo "instrumented run checked: refuses the unsupported backends: $(echo ${unsupported:-none})"
