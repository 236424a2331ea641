# Sourced by the program checks: a scratch directory removed on exit, and
# fail, which prints a FAIL line and counts it in $failures.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
