#!/usr/bin/env bash
# Runs scripts/kernel-counts --tsv on a built tree and checks that every
# function it is meant to count has exactly one row, found and measured:
# instructions, memory operations no more than instructions, stack loads and
# stores no more than memory operations, multiplier instructions in every
# function that multiplies (none in the comb selection, and fewer in a
# squaring than in a multiplication), and two positive llvm-mca figures. A
# function renamed or moved in the backends fails here until the script
# follows it. Also checks that the script refuses a directory without a
# build and an unknown option.
# Usage: test_kernel_counts.sh SOURCE_DIR BUILD_DIR
set -u
source_dir=$1 build_dir=$2
script=$source_dir/scripts/kernel-counts
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expected="avx2 double_in_place
avx2 add_in_place(cached)
avx2 add_in_place(niels)
avx2 sum_form_of
avx2 add_digit
avx2 select_comb
avx2 mul
avx2 square
avx2 check_group
avx2 mul_base_x4
ifma double_in_place
ifma add_in_place(cached)
ifma add_in_place(niels)
ifma sum_form_of
ifma add_digit
ifma select_comb
ifma mul
ifma square
ifma double_scalar_mul
ifma mul_base_x8"

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
if ! bash "$script" --tsv --no-build "$build_dir" >"$out" 2>"$err"; then
  cat "$err"
  fail "kernel-counts --tsv --no-build $build_dir exited non-zero"
  exit 1
fi
header=$'backend\tfunction\tfrom\tinstructions\tmul\tstack_loads\tstack_stores\tmemory_operations\tcalls\tmca_block_rthroughput\tmca_cycles_per_iteration'
[ "$(head -n 1 "$out")" = "$header" ] || fail "header line: $(head -n 1 "$out")"
rows=$(tail -n +2 "$out" | cut -f 1,2 | tr '\t' ' ')
[ "$rows" = "$expected" ] || fail "rows, expected:"$'\n'"$expected"$'\n'"got:"$'\n'"$rows"

problems=$(tail -n +2 "$out" | awk -F'\t' '
  function count(x) { return x ~ /^[0-9]+$/ }
  function figure(x) { return x ~ /^[0-9]+(\.[0-9]+)?$/ && x + 0 > 0 }
  {
    row = $1 " " $2
    if (NF != 11) { print row ": " NF " fields"; next }
    for (i = 4; i <= 9; ++i) if (!count($i)) print row ": field " i " is not a count: " $i
    if ($4 + 0 == 0) print row ": no instructions"
    if ($8 + 0 == 0 || $8 > $4) print row ": memory operations " $8 " of " $4 " instructions"
    if ($6 > $8 || $7 > $8) print row ": stack loads " $6 " and stores " $7 " of " $8 " memory operations"
    if ($2 == "select_comb" ? $5 != 0 : $5 == 0) print row ": " $5 " multiplier instructions"
    if (!figure($10) || !figure($11)) print row ": mca figures " $10 " and " $11
    multiplies[row] = $5
  }
  END {
    for (b = 1; b <= 2; ++b) {
      backend = b == 1 ? "avx2" : "ifma"
      if (multiplies[backend " square"] >= multiplies[backend " mul"])
        print backend ": square has " multiplies[backend " square"] " multiplier instructions, mul " multiplies[backend " mul"]
    }
  }')
[ -z "$problems" ] || fail "$problems"

# Refusals.
empty=$(mktemp -d)
status=0
bash "$script" --no-build "$empty" >/dev/null 2>"$err" || status=$?
rmdir "$empty"
if [ "$status" -eq 0 ] || ! grep -q "no build in $empty" "$err"; then
  fail "a directory without a build: status $status, $(cat "$err")"
fi
status=0
bash "$script" --bogus >/dev/null 2>"$err" || status=$?
if [ "$status" -ne 2 ] || ! grep -q '^usage:' "$err"; then
  fail "an unknown option: status $status, $(cat "$err")"
fi

[ "$failures" -eq 0 ] && echo "kernel-counts: $(($(wc -l <"$out") - 1)) rows found and measured"
exit "$((failures > 0))"
