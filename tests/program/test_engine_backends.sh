#!/usr/bin/env bash
# tools/engine/engine_backends' listings and refusals: --known names each backend
# once, portable among them; --list is the part of it this CPU supports and
# holds the portable backend; --selected is the first of avx512_ifma, avx2
# and portable that --list holds (the dispatch's order of preference); a
# missing, extra or unknown argument each exit 2 with the usage on standard
# error and nothing on standard output.
#
# With EMULATOR set (a command prefix, split at spaces, such as
# "qemu-aarch64"), the tool runs through it.
#
# Usage: [EMULATOR="COMMAND [ARG ...]"] test_engine_backends.sh ENGINE_BACKENDS
set -u
read -r -a emulator <<<"${EMULATOR:-}"
tool=("${emulator[@]}" "$1")
source "$(dirname "$0")/checks.sh"

known=$("${tool[@]}" --known) || fail "--known: exit status $?"
supported=$("${tool[@]}" --list) || fail "--list: exit status $?"
selected=$("${tool[@]}" --selected) || fail "--selected: exit status $?"
[ -n "$known" ] && [ "$(sort <<<"$known")" = "$(sort -u <<<"$known")" ] || fail "--known repeats a name: $known"
grep -qx portable <<<"$known" || fail "--known lacks portable: $known"
grep -qx portable <<<"$supported" || fail "--list lacks portable: $supported"
[ "$(sort <<<"$supported")" = "$(sort -u <<<"$supported")" ] || fail "--list repeats a name: $supported"
[ -z "$(grep -vxF -f <(printf '%s\n' "$known") <<<"$supported")" ] || fail "--list names a backend --known lacks"
[ "$(wc -l <<<"$selected")" -eq 1 ] || fail "--selected printed more than one line: $selected"
grep -qxF "$selected" <<<"$supported" || fail "--selected $selected is not in --list: $supported"
for preferred in avx512_ifma avx2 portable; do
  if grep -qx "$preferred" <<<"$supported"; then
    [ "$selected" = "$preferred" ] || fail "--selected $selected, but $preferred is supported and preferred"
    break
  fi
done

expect_usage "no argument" "${tool[@]}"
expect_usage "two arguments" "${tool[@]}" --known --list
expect_usage "unknown option" "${tool[@]}" --lis
expect_usage "a backend name" "${tool[@]}" portable

[ "$failures" -eq 0 ] || exit 1
echo "engine_backends checked: known $(echo $known), supported $(echo $supported), selected $selected"
