#!/usr/bin/env bash
# Checks the floors of src/ from the include lines alone: each floor includes
# only itself and the floors below it, and nothing outside the signature
# engine includes more of it than its public face.
# Usage: check_includes.sh SRC_DIR
set -u
cd "$1" || exit 1
failures=0

# forbid DIR PATTERN WHY: no file under DIR includes a project header whose
# path matches the extended regular expression PATTERN.
forbid() {
  local dir=$1 pattern=$2 why=$3 hits
  hits=$(grep -rEn "^#include \"($pattern)" "$dir" --include='*.h' --include='*.cc')
  if [ -n "$hits" ]; then
    echo "$why:"
    echo "$hits"
    failures=$((failures + 1))
  fi
}

forbid support 'crypto/|ledger/|main/' "support includes a floor above it"
forbid crypto 'ledger/|main/|support/' "the engine includes code outside it"
forbid crypto/ed25519/backend 'crypto/ed25519/[a-z0-9_]+\.h' "a backend includes the engine's public face"
forbid crypto/ed25519/backend/shared 'crypto/ed25519/backend/(dispatch|portable/|ifma/|avx2/)' \
  "a shared backend layer includes a backend or the dispatch"
forbid crypto/ed25519/backend/portable 'crypto/ed25519/backend/(dispatch|ifma/|avx2/)' \
  "the portable backend includes the dispatch or another backend"
forbid crypto/ed25519/backend/ifma 'crypto/ed25519/backend/(dispatch|avx2/)' \
  "the IFMA backend includes the dispatch or the AVX2 backend"
forbid crypto/ed25519/backend/avx2 'crypto/ed25519/backend/(dispatch|ifma/)' \
  "the AVX2 backend includes the dispatch or the IFMA backend"
forbid ledger 'main/|crypto/ed25519/backend/' "the ledger includes the harness or the engine's inside"
forbid main 'crypto/ed25519/backend/' "the harness includes the engine's inside"
forbid ledger/transaction 'ledger/runtime/' "transactions include the runtime above them"

[ "$failures" -eq 0 ] && echo "every include stays on its floor or goes down"
exit $((failures != 0))
