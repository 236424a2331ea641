#!/usr/bin/env bash
# Runs the built stress-test program: its whole output and exit status on a
# normal run, then each way it must stop (or not) when a facility fails.
# Usage: test_program.sh PROGRAM FAULT_SHIM
set -u
program=$1
shim=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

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
"$program" --ignored-argument >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "normal run: exit status $status"
[ -s "$work/err" ] && fail "normal run: wrote to standard error: $(cat "$work/err")"
separator=$(printf '=%.0s' $(seq 70))
cat >"$work/expected" <<EXPECTED
🚀 TORVEL BLOCKCHAIN - 205,000 TRANSACTION STRESS TEST
$separator

📊 Test Configuration:
   Target TPS: 210,000
   Test Transactions: 205000
   Parallel Execution: Multi-threaded with sharding

⚙️  Generating 205000 transactions...
✅ Generated 205000 transactions

🔥 Processing transactions (parallel)...

$separator
📈 RESULTS:
$separator
   Total Processed: 205000
   Failed: 0
   Duration: <seconds>s
   Average TPS: <tps>

🎯 Performance Analysis:
   Target TPS: 210,000
   Achieved TPS: <tps>
<status>

💡 Optimization Opportunities:
   1. Parallel transaction processing (multi-threading)
   2. SIMD batch processing
   3. Lock-free data structures
   4. GPU signature verification

🔍 Verification:
   Runtime processed count: 205000

EXPECTED
# Replace the measured figures by placeholders, then compare byte for byte.
sed -E -e 's/^(   Duration: )[0-9]+\.[0-9]{3}s$/\1<seconds>s/' \
       -e 's/^(   (Average|Achieved) TPS: )([0-9]+|inf)$/\1<tps>/' \
       -e 's/^   Status: (✅ TARGET EXCEEDED!|⚠️  Above Solana \(65k\), below target|⚠️  Below target, above Solana|❌ Below Solana baseline)$/<status>/' \
       "$work/out" >"$work/normalised"
cmp -s "$work/expected" "$work/normalised" || fail "normal run: output differs: $(diff "$work/expected" "$work/normalised")"
average=$(sed -n 's/^   Average TPS: //p' "$work/out")
achieved=$(sed -n 's/^   Achieved TPS: //p' "$work/out")
[ "$average" = "$achieved" ] || fail "normal run: Average TPS $average but Achieved TPS $achieved"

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
(ulimit -v 80000 && exec "$program") >"$work/out" 2>"$work/err"
status=$?
expect_fatal "memory limit" 3 'out of memory'

# --- Facilities that fail, injected by the preloaded shim --------------------
run_with_fault() {
  TORVEL_FAULT=$1 LD_PRELOAD=$shim "$program" >"$work/out" 2>"$work/err"
  status=$?
}
run_with_fault clock
expect_fatal "clock read" 4 'cannot read the monotonic clock: Invalid argument'
run_with_fault entropy
expect_fatal "entropy" 5 'random generator unavailable: .+'
run_with_fault hash
expect_fatal "signing" 6 'signature operation failed: .+'
run_with_fault worker_alloc
expect_fatal "fault inside a pool task" 3 'out of memory'

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all program checks passed"
