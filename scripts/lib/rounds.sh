# Sourced by the scripts that time things against each other on a shared
# machine (scripts/ab, scripts/compare). Their runs take turns in rounds, so
# that a drift of the machine falls on every side alike: round_order gives
# each round's order, as listed in odd rounds and reversed in even ones (A B,
# B A, A B, ...; with more sides every one of them sits at each end equally
# often over two rounds). The other functions summarize the rounds' figures.
# shellcheck shell=bash

# round_order ROUND ITEM...: prints the items, one a line, in the order round
# ROUND (counted from 1) runs them.
round_order() {
  local round=$1
  shift
  if ((round % 2)); then
    printf '%s\n' "$@"
  else
    printf '%s\n' "$@" | tac
  fi
}

# median NUMBER...: prints the median of its arguments (the mean of the
# middle two for an even count).
median() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {printf "%.10g\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'
}

# range NUMBER...: prints "LOWEST to HIGHEST".
range() {
  printf '%s\n' "$@" | sort -g | awk 'NR == 1 {low = $1} {high = $1} END {print low " to " high}'
}

# ratio X Y: prints X / Y to four decimals.
ratio() { awk -v x="$1" -v y="$2" 'BEGIN {printf "%.4f\n", x / y}'; }

# medians_of_rounds ROUNDS: prints "medians of N rounds" ("of 1 round").
medians_of_rounds() { echo "medians of $1 round$( (($1 == 1)) || echo s)"; }
