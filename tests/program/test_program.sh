#!/usr/bin/env bash
# Runs the built stress-test program: its whole output and exit status on a
# normal run, then each way it must stop (or not) when a facility fails.
# Usage: test_program.sh PROGRAM FAULT_SHIM
set -u
program=$1
shim=$2
source "$(dirname "$0")/checks.sh"

# expect_fatal NAME STATUS PATTERN: the last run ended with STATUS, wrote one
# diagnostic line matching PATTERN to standard error and printed no report.
expect_fatal() {
  local name=$1 expected=$2 pattern=$3
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name: expected one diagnostic line, got: $(cat "$work/err")"
  grep -Eq "^torvel-stress: fatal: $pattern\$" "$work/err" || fail "$name: diagnostic was: $(cat "$work/err")"
  if [ -f "$work/out" ] && grep -q 'RESULTS' "$work/out"; then fail "$name: a report was printed"; fi
}

# --- A normal run (arguments are ignored) ------------------------------------
bash "$(dirname "$0")/check_normal_run.sh" "$program" --ignored-argument || fail "normal run (see above)"

# --- Standard output closed: lines are discarded, the run succeeds ----------
"$program" >&- 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "closed stdout: exit status $status"
[ -s "$work/err" ] && fail "closed stdout: wrote to standard error: $(cat "$work/err")"

# --- Console failures are fatal ----------------------------------------------
rm -f "$work/out"
"$program" >/dev/full 2>"$work/err"
status=$?
expect_fatal "full device" 2 'cannot write to standard output: No space left on device'

"$program" 2>"$work/err" | true
status=${PIPESTATUS[0]}
expect_fatal "pipe closed by its reader" 2 'cannot write to standard output: Broken pipe'

# --- Too little memory for the workload --------------------------------------
# Address-space limits (kB) large enough to start (the banner is printed) but
# too small for the run, which needs about 100000 here: the transactions do
# not fit (40000), the worker threads cannot start (65000), the shard maps
# cannot grow inside the pool (85000). Where each phase begins depends on the
# libraries' layout, so either diagnostic is accepted at every limit.
for limit in 40000 65000 85000; do
  (ulimit -v "$limit" && exec "$program") >"$work/out" 2>"$work/err"
  status=$?
  expect_fatal "memory limit $limit kB" 3 'out of memory(: cannot start the worker threads: .+)?'
  head -n 1 "$work/out" | grep -q 'TORVEL BLOCKCHAIN' || fail "memory limit $limit kB: the program did not start"
done

# --- Facilities that fail, injected by the preloaded shim --------------------
run_with_fault() {
  TORVEL_FAULT=$1 LD_PRELOAD=$shim "$program" >"$work/out" 2>"$work/err"
  status=$?
}
run_with_fault clock
expect_fatal "clock read" 4 'cannot read the monotonic clock: Invalid argument'
run_with_fault entropy
expect_fatal "entropy" 5 'random generator unavailable: .+'
run_with_fault map_entropy
expect_fatal "entropy for the shard maps" 5 'random generator unavailable for the account map key'
# A SHA-512 failure can only come from OpenSSL, which the portable backend
# hashes with; the IFMA backend signs and verifies with its own 8-lane SHA-512,
# so there the run is normal. (The batch factory's stop with the portable
# backend forced is tested by test_transaction_faults on every CPU.)
if grep -qw avx512ifma /proc/cpuinfo; then
  TORVEL_FAULT=hash LD_PRELOAD=$shim bash "$(dirname "$0")/check_normal_run.sh" "$program" ||
    fail "hash failure with the IFMA backend: not a normal run (see above)"
else
  run_with_fault hash
  expect_fatal "signing" 6 'signature operation failed: .+'
fi
run_with_fault worker_alloc
expect_fatal "fault inside a pool task" 3 'out of memory'
run_with_fault thread_start
expect_fatal "worker threads cannot start" 3 \
  'out of memory: cannot start the worker threads: pthread_create has failed: Resource temporarily unavailable'

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all program checks passed"
