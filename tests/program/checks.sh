# Sourced by the program checks: a scratch directory removed on exit; fail,
# which prints a FAIL line and counts it in $failures; and expect_usage.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect_usage WHY COMMAND [ARG ...]: COMMAND refuses ARG... with status 2,
# its usage on standard error and nothing on standard output.
expect_usage() {
  local why=$1
  shift
  "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq 2 ] || fail "$why: exit status $status, expected 2"
  grep -q '^usage: ' "$work/err" || fail "$why: no usage on standard error: $(cat "$work/err")"
  [ -s "$work/out" ] && fail "$why: wrote to standard output: $(cat "$work/out")"
}
