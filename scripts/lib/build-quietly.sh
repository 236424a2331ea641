# Sourced by scripts that build before they run something: quiet_build
# PRESET [TARGET...] configures and builds the preset, printing nothing when
# that succeeds and the whole build output (then stopping) when it fails.
# shellcheck shell=bash
quiet_build() {
  local preset=$1
  shift
  local log
  log=$(mktemp)
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" "${targets[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "build of preset $preset failed (output above)" >&2
    exit 1
  fi
  rm -f "$log"
}
