#!/usr/bin/env bash
# Runs the stress-test program once, as COMMAND [ARG ...] (the program itself,
# or a checker such as valgrind that runs it), and checks a normal run: exit
# status 0, nothing on standard error (where sanitizers and the fatal
# diagnostic write) and the whole standard output, byte for byte, with only
# the measured figures masked.
# Usage: check_normal_run.sh COMMAND [ARG ...]
# Prints a FAIL line per broken check; exits 1 if any, 0 otherwise.
set -u
source "$(dirname "$0")/checks.sh"

"$@" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "normal run: exit status $status"
[ -s "$work/err" ] && fail "normal run: wrote to standard error: $(head -c 4000 "$work/err")"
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

[ "$failures" -eq 0 ] || exit 1
echo "normal run checked: $(sed -n 's/^   Duration: //p' "$work/out"), $achieved TPS"
