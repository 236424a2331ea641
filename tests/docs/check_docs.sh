#!/usr/bin/env bash
# Checks that the names the README and docs/ cite still exist, from the table
# in cited_names.txt: one name a line, "KIND NAME [ARG]", where KIND is
#   file     a path under the project root
#   script   an executable under scripts/
#   preset   a configure preset of CMakePresets.json
#   program  a target some CMakeLists.txt builds with add_executable
#   test     a ctest name: add_test(NAME ...), torvel_add_test(...) or a
#            label given with LABELS
#   option   ARG is an option of program or script NAME: it must appear in
#            NAME's source (its .cc beside the add_executable, or the script)
# Every listed name must also appear in the README or in docs/ (a file by
# its base name at least), so the table holds only what the docs cite. Prints each failure; exits 1 if any.
# Usage: check_docs.sh PROJECT_ROOT [TABLE]
set -u
root=$1
table=${2:-$root/tests/docs/cited_names.txt}
cd "$root" || exit 2
[ -f "$table" ] || { echo "no table: $table"; exit 2; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

docs_text=$(cat README.md docs/*.md)
cmake_text=$(find . -name CMakeLists.txt -not -path './build/*' -exec cat {} +)
presets=$(sed -n 's/^ *"name": "\([^"]*\)".*/\1/p' CMakePresets.json)

# The source file of an add_executable target, for its options.
program_source() {
  local cmake_file dir source
  cmake_file=$(grep -rlE --include=CMakeLists.txt "add_executable\\($1 " . | grep -v '^./build/' | head -n 1)
  [ -n "$cmake_file" ] || return 1
  dir=$(dirname "$cmake_file")
  source=$(sed -nE "s/.*add_executable\\($1 ([^ )]+).*/\\1/p" "$cmake_file" | head -n 1)
  echo "$dir/$source"
}

count=0
while read -r kind name arg; do
  case $kind in ''|'#'*) continue ;; esac
  count=$((count + 1))
  cited=$name
  case $kind in
    file)
      [ -e "$name" ] || fail "file $name does not exist"
      cited=${name##*/} ;;  # docs cite a file by the path below its folder
    script) [ -x "scripts/$name" ] || fail "script scripts/$name does not exist or is not executable" ;;
    preset) grep -qx -- "$name" <<<"$presets" || fail "preset $name is not in CMakePresets.json" ;;
    program) grep -qE "add_executable\\($name " <<<"$cmake_text" || fail "program $name is not built by any CMakeLists.txt" ;;
    test)
      grep -qE "add_test\\(NAME $name( |\$)|torvel_add_test\\($name |LABELS \"?$name\"?( |\\)|\$)" <<<"$cmake_text" ||
        fail "test $name is not defined by any CMakeLists.txt" ;;
    option)
      cited=$arg
      if [ -x "scripts/$name" ]; then source_file=scripts/$name
      else source_file=$(program_source "$name") || { fail "option $arg: no program or script $name"; continue; }
      fi
      grep -qF -- "\"$arg" "$source_file" || grep -qF -- "$arg)" "$source_file" ||
        fail "option $arg is not in $source_file" ;;
    *) fail "unknown kind '$kind' for $name" ;;
  esac
  grep -qF -- "$cited" <<<"$docs_text" || fail "$kind $cited is listed but no doc cites it"
done <"$table"

[ "$count" -gt 0 ] || fail "the table lists no names"
[ "$failures" -eq 0 ] && echo "all $count cited names exist"
exit $((failures != 0))
