#!/usr/bin/env bash
# Runs the built stress-test program: its whole output and exit status on a
# normal run, then each way it must stop (or not) when a facility fails.
# ENGINE_BACKENDS is tools/engine/engine_backends of the same build: what a SHA-512
# failure must do depends on the backend the dispatch selects.
#
# With EMULATOR set (a command prefix, split at spaces, such as
# "qemu-x86_64 -cpu Nehalem"), the program and the tool run through it, and
# the fault shim is preloaded into the emulated program (qemu-user's -E), not
# into the emulator. A run through the whole workload then takes minutes
# (1.5 to 5 under qemu's TCG on these machines), so only the checks whose
# outcome depends on the backend go through it: the whole output of a normal
# run (for a vector backend, with OpenSSL's SHA-512 failing, which covers
# both in one run) and the SHA-512 failure, besides the faults that stop
# before the workload is generated. The others (standard output closed, the
# clock, an allocation inside a pool task, the worker threads' start, the
# address-space limits) fail the same way whatever the backend; they run
# natively on every machine.
#
# Usage: [EMULATOR="COMMAND [ARG ...]"] test_program.sh PROGRAM FAULT_SHIM ENGINE_BACKENDS
set -u
if [ $# -ne 3 ]; then
  echo "usage: [EMULATOR=\"COMMAND [ARG ...]\"] $0 PROGRAM FAULT_SHIM ENGINE_BACKENDS" >&2
  exit 2
fi
program=$1
shim=$2
engine_backends=$3
source "$(dirname "$0")/checks.sh"

read -r -a emulator <<<"${EMULATOR:-}"
run=("${emulator[@]}" "$program")
# The program with the shim preloaded; the fault is chosen by TORVEL_FAULT in
# the environment, which the emulated program inherits.
if [ "${#emulator[@]}" -gt 0 ]; then
  run_preloaded=("${emulator[@]}" -E "LD_PRELOAD=$shim" "$program")
  echo "program run through: ${emulator[*]}"
else
  run_preloaded=(env "LD_PRELOAD=$shim" "$program")
fi

selected=$("${emulator[@]}" "$engine_backends" --selected)
status=$?
if [ "$status" -ne 0 ] || [ -z "$selected" ]; then
  echo "FAIL: $engine_backends --selected: exit status $status, printed '$selected'"
  exit 1
fi
echo "selected backend: $selected"

# expect_fatal NAME STATUS PATTERN: the last run ended with STATUS, wrote one
# diagnostic line matching PATTERN to standard error and printed no report.
expect_fatal() {
  local name=$1 expected=$2 pattern=$3
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name: expected one diagnostic line, got: $(cat "$work/err")"
  grep -Eq "^torvel-stress: fatal: $pattern\$" "$work/err" || fail "$name: diagnostic was: $(cat "$work/err")"
  if [ -f "$work/out" ] && grep -q 'RESULTS' "$work/out"; then fail "$name: a report was printed"; fi
}

# native_only WHAT: true natively; under emulation prints that WHAT is left
# to the native runs and is false.
native_only() {
  [ "${#emulator[@]}" -eq 0 ] && return 0
  echo "left to the native runs (the whole workload under emulation, same outcome on every backend): $1"
  return 1
}
vector_backend=false
case $selected in
  avx2 | avx512_ifma) vector_backend=true ;;
esac

# --- A normal run (arguments are ignored) ------------------------------------
if ! $vector_backend || native_only "the normal run without the shim (the SHA-512 failure's run below is one)"; then
  bash "$(dirname "$0")/check_normal_run.sh" "${run[@]}" --ignored-argument || fail "normal run (see above)"
fi

# --- Standard output closed: lines are discarded, the run succeeds ----------
if native_only "standard output closed"; then
  "${run[@]}" >&- 2>"$work/err"
  status=$?
  [ "$status" -eq 0 ] || fail "closed stdout: exit status $status"
  [ -s "$work/err" ] && fail "closed stdout: wrote to standard error: $(cat "$work/err")"
fi

# --- Console failures are fatal ----------------------------------------------
rm -f "$work/out"
"${run[@]}" >/dev/full 2>"$work/err"
status=$?
expect_fatal "full device" 2 'cannot write to standard output: No space left on device'

"${run[@]}" 2>"$work/err" | true
status=${PIPESTATUS[0]}
expect_fatal "pipe closed by its reader" 2 'cannot write to standard output: Broken pipe'

# --- Too little memory for the workload --------------------------------------
# Address-space limits (kB) large enough to start (the banner is printed) but
# too small for the run, which needs about 100000 here: the transactions do
# not fit (40000), the worker threads cannot start (65000), the shard maps
# cannot grow inside the pool (85000). Where each phase begins depends on the
# libraries' layout, so either diagnostic is accepted at every limit.
# Under qemu-user the limit would also bind the emulator, which shares the
# process with the program: its own 128 MiB translation buffer and
# allocations come first, and where the program would run out of memory the
# emulator's GLib allocations fail instead (it aborts or hangs).
if native_only "the address-space limits (they would bind the emulator's own memory first)"; then
  for limit in 40000 65000 85000; do
    (ulimit -v "$limit" && exec "$program") >"$work/out" 2>"$work/err"
    status=$?
    expect_fatal "memory limit $limit kB" 3 'out of memory(: cannot start the worker threads: .+)?'
    head -n 1 "$work/out" | grep -q 'TORVEL BLOCKCHAIN' || fail "memory limit $limit kB: the program did not start"
  done
fi

# --- Facilities that fail, injected by the preloaded shim --------------------
run_with_fault() {
  TORVEL_FAULT=$1 "${run_preloaded[@]}" >"$work/out" 2>"$work/err"
  status=$?
}
if native_only "the clock read failing"; then
  run_with_fault clock
  expect_fatal "clock read" 4 'cannot read the monotonic clock: Invalid argument'
fi
run_with_fault entropy
expect_fatal "entropy" 5 'random generator unavailable: .+'
run_with_fault map_entropy
expect_fatal "entropy for the shard maps" 5 'random generator unavailable for the account map key'
# A SHA-512 failure can only come from OpenSSL, which the portable backend
# hashes with; the vector backends (avx512_ifma, avx2) sign and verify with
# their own multi-lane SHA-512, so there the run is normal. (The batch
# factory's stop with the portable backend forced is tested by
# test_transaction_faults on every CPU.)
case $selected in
  portable)
    run_with_fault hash
    expect_fatal "signing (portable backend)" 6 'signature operation failed: .+'
    ;;
  avx2 | avx512_ifma)
    TORVEL_FAULT=hash bash "$(dirname "$0")/check_normal_run.sh" "${run_preloaded[@]}" --ignored-argument ||
      fail "hash failure with the $selected backend: not a normal run (see above)"
    ;;
  *) fail "hash failure: no expectation for the selected backend '$selected'" ;;
esac
if native_only "an allocation failing inside a pool task"; then
  run_with_fault worker_alloc
  expect_fatal "fault inside a pool task" 3 'out of memory'
fi
if native_only "the worker threads failing to start"; then
  run_with_fault thread_start
  expect_fatal "worker threads cannot start" 3 \
    'out of memory: cannot start the worker threads: Resource temporarily unavailable'
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all program checks passed (selected backend: $selected)"
