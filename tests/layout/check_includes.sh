#!/usr/bin/env bash
# Checks the floors of src/ from the include lines, followed transitively: a
# file reaches every project header its includes reach, and each floor may
# reach only itself and the floors below it. Outside the signature engine,
# nothing reaches more of it than its face (ed25519.h, batch.h, engine.h)
# and the arithmetic floor the face shows. Every folder named here must
# exist, so a rule cannot pass on a folder that has moved.
# Usage: check_includes.sh SRC_DIR
set -u
cd "$1" || exit 1
failures=0

# The project headers a file includes directly, as paths under SRC_DIR.
direct_includes() {
  sed -n 's/^#include "\([^"]*\)".*/\1/p' "$1" | while read -r header; do
    [ -f "$header" ] && echo "$header"
  done
}

# reach FILE: prints every project header FILE reaches through its includes.
reach() {
  local pending=() next header
  declare -A known=()
  mapfile -t pending < <(direct_includes "$1")
  while [ ${#pending[@]} -gt 0 ]; do
    next=${pending[0]}
    pending=("${pending[@]:1}")
    [ -n "${known[$next]+set}" ] && continue
    known[$next]=1
    echo "$next"
    mapfile -t -O "${#pending[@]}" pending < <(direct_includes "$next")
  done
}

# forbid DIR PATTERN WHY: no file under DIR reaches a project header whose
# path matches the extended regular expression PATTERN.
forbid() {
  local dir=$1 pattern=$2 why=$3 file hits=""
  if [ ! -d "$dir" ]; then
    echo "$why: the folder $dir does not exist"
    failures=$((failures + 1))
    return
  fi
  while read -r file; do
    local bad
    bad=$(reach "$file" | grep -E "^($pattern)" | tr '\n' ' ')
    [ -n "$bad" ] && hits+="$file reaches $bad"$'\n'
  done < <(find "$dir" -name '*.h' -o -name '*.cc' | sort)
  if [ -n "$hits" ]; then
    echo "$why:"
    printf '%s' "$hits"
    failures=$((failures + 1))
  fi
}

engine=crypto/ed25519
backend=$engine/backend
forbid support 'crypto/|ledger/|main/' "support reaches a floor above it"
forbid crypto 'ledger/|main/|support/' "the engine reaches code outside it"
forbid $backend "$engine/(ed25519|batch)\\.h" "a backend reaches the engine's face (engine.h aside)"
forbid $backend/arith "$backend/(common|lanes|portable|ifma|avx2|dispatch)" \
  "the arithmetic floor reaches a floor above it"
forbid $engine/tables "$backend/(common|lanes|portable|ifma|avx2|dispatch)" \
  "the table generator reaches more than the arithmetic floor"
forbid $backend/common "$backend/(lanes|portable|ifma|avx2|dispatch)" \
  "the layer every backend shares reaches a floor above it"
forbid $backend/lanes "$backend/(portable|ifma|avx2|dispatch)" \
  "the vector backends' shared layer reaches a backend or the dispatch"
forbid $backend/portable "$backend/(lanes|ifma|avx2|dispatch)" \
  "the portable backend reaches vector code or the dispatch"
forbid $backend/ifma "$backend/(portable|avx2|dispatch)" \
  "the IFMA backend reaches another backend or the dispatch"
forbid $backend/avx2 "$backend/(portable|ifma|dispatch)" \
  "the AVX2 backend reaches another backend or the dispatch"
forbid ledger "main/|$backend/(common|lanes|portable|ifma|avx2|dispatch)" \
  "the ledger reaches the harness or the engine's inside"
forbid main "$backend/(common|lanes|portable|ifma|avx2|dispatch)" "the harness reaches the engine's inside"
forbid ledger/transaction 'ledger/runtime/' "transactions reach the runtime above them"

[ "$failures" -eq 0 ] && echo "every include stays on its floor or goes down"
exit $((failures != 0))
