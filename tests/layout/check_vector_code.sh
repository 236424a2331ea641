#!/usr/bin/env bash
# Checks that AVX and AVX-512 instructions (VEX- and EVEX-encoded, every
# mnemonic that starts with "v", and the mask-register "k" instructions)
# appear only in functions of the vector backends: names under
# torvel::ed25519::backend::ifma:: or ::avx2::, or templates instantiated
# with their types. Anything else would run on CPUs without those
# instructions and fault there. The usual way in is an inline function or
# template instantiated with common types (a std::vector of std::array, say)
# in a translation unit compiled with a backend's flags: the linker keeps
# one out-of-line copy for the whole program, and it may be that one.
# Usage: check_vector_code.sh BINARY...
set -u
failures=0
for binary in "$@"; do
  # A binary objdump cannot read would otherwise pass with nothing listed.
  if ! disassembly=$(objdump -d -C --no-show-raw-insn "$binary"); then
    echo "$binary: cannot be disassembled"
    failures=$((failures + 1))
    continue
  fi
  leaks=$(awk '
    /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name); next }
    /^ +[0-9a-f]+:\t/ {
      split($0, fields, "\t"); split(fields[2], words, " "); mnemonic = words[1]
      if ((mnemonic ~ /^v/ || mnemonic ~ /^k[a-z]+[bwdq]$/) &&
          name !~ /torvel::ed25519::backend::(ifma|avx2)::/ && !(name in seen)) {
        seen[name] = 1
        print "  " name ": " fields[2]
      }
    }' <<<"$disassembly")
  if [ -n "$leaks" ]; then
    echo "$binary: vector instructions outside the vector backends:"
    echo "$leaks"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "vector instructions only in the vector backends ($# binaries)"
exit "$failures"
