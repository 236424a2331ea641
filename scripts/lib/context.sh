# Sourced by the scripts whose figures go into the docs (scripts/compare,
# scripts/plots): where and from what the figures were made, to print beside
# them. Run from the repository's root.
# shellcheck shell=bash

# figures_context ENGINE_BACKENDS: prints "CPU (dispatch selects BACKEND),
# DATE, commit HASH": the CPU as lscpu's "Model name" gives it, the backend
# from the engine_backends binary given, the date as YYYY-MM-DD and the short
# commit hash, with "-dirty" when the tree holds changes or files git does
# not ignore that are not committed.
figures_context() {
  local cpu selected commit
  cpu=$(LC_ALL=C lscpu | sed -n 's/^Model name: *//p' | head -n 1)
  selected=$("$1" --selected)
  commit=$(git rev-parse --short HEAD)
  [ -z "$(git status --porcelain)" ] || commit+=-dirty
  echo "${cpu:-unknown CPU} (dispatch selects $selected), $(date +%F), commit $commit"
}
