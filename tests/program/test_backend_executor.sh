#!/usr/bin/env bash
# The backend executor's refusals (no workload is run): an unknown backend,
# a backend the build has but this CPU does not support (the lists come from
# tools/engine/engine_backends: --known less --list), the listing options, which
# belong to that tool, and a missing or extra argument each exit 2 with the
# usage on standard error and nothing on standard output.
# Usage: test_backend_executor.sh EXECUTOR ENGINE_BACKENDS
set -u
executor=$1
engine_backends=$2
source "$(dirname "$0")/checks.sh"

known=$("$engine_backends" --known) && [ -n "$known" ] || fail "$engine_backends --known failed or printed nothing"
supported=$("$engine_backends" --list) && [ -n "$supported" ] || fail "$engine_backends --list failed or printed nothing"

expect_usage "no argument" "$executor"
expect_usage "two arguments" "$executor" portable portable
expect_usage "unknown backend" "$executor" no-such-backend
expect_usage "unknown option" "$executor" --lis
for option in --known --list --selected; do
  expect_usage "listing option $option (engine_backends')" "$executor" "$option"
done
# Every backend the build has but this CPU lacks.
unsupported=$(grep -vxF -f <(printf '%s\n' "$supported") <<<"$known")
for backend in $unsupported; do
  expect_usage "unsupported backend $backend" "$executor" "$backend"
done

[ "$failures" -eq 0 ] || exit 1
echo "backend executor checked: refuses the unsupported backends: $(echo ${unsupported:-none})"
