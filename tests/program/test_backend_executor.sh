#!/usr/bin/env bash
# The backend executor's listings and refusals (no workload is run): --known
# names each backend once, --list is the part of it this CPU supports and
# holds --selected and the portable backend; an unknown or unsupported
# backend, a missing or extra argument each exit 2 with the usage on standard
# error and nothing on standard output.
# Usage: test_backend_executor.sh EXECUTOR
set -u
executor=$1
source "$(dirname "$0")/checks.sh"

known=$("$executor" --known) || fail "--known: exit status $?"
supported=$("$executor" --list) || fail "--list: exit status $?"
selected=$("$executor" --selected) || fail "--selected: exit status $?"
[ -n "$known" ] && [ "$(sort <<<"$known")" = "$(sort -u <<<"$known")" ] || fail "--known repeats a name: $known"
grep -qx portable <<<"$supported" || fail "--list lacks portable: $supported"
grep -qxF "$selected" <<<"$supported" || fail "--selected $selected is not in --list: $supported"
[ -z "$(grep -vxF -f <(printf '%s\n' "$known") <<<"$supported")" ] || fail "--list names a backend --known lacks"

# expect_usage WHY ARG...: the executor refuses ARG... with status 2 and the usage.
expect_usage() {
  local why=$1
  shift
  "$executor" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq 2 ] || fail "$why: exit status $status, expected 2"
  grep -q '^usage: ' "$work/err" || fail "$why: no usage on standard error: $(cat "$work/err")"
  [ -s "$work/out" ] && fail "$why: wrote to standard output: $(cat "$work/out")"
}
expect_usage "no argument"
expect_usage "two arguments" portable portable
expect_usage "unknown backend" no-such-backend
expect_usage "unknown option" --lis
# Every backend the build has but this CPU lacks.
for backend in $(grep -vxF -f <(printf '%s\n' "$supported") <<<"$known"); do
  expect_usage "unsupported backend $backend" "$backend"
done

[ "$failures" -eq 0 ] || exit 1
echo "backend executor checked: supported $(echo $supported), selected $selected"
