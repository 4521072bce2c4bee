#!/usr/bin/env bash
# The benchmark summary's verdicts: a figure that is not a finite number
# (nan, inf, an empty set of samples) or a missing measure is "NOT
# MEASURED" and fails the summary, never "met"; finite figures are judged
# against their goals by the first figure of the text.
#   bench_summary_test.sh SCRIPT
set -uo pipefail
summary=$1
failures=0

# check NAME EXPECTED_STATUS "MEASURE|VERDICT"... -- SUMMARY-LINES...
check() {
  local name=$1 want_status=$2; shift 2
  local verdicts=()
  while [ "$1" != "--" ]; do verdicts+=("$1"); shift; done
  shift
  local out status
  out=$(printf '%s\n' "$@" | "$summary" "Expected one" "Expected two" 2>&1)
  status=$?
  if [ "$status" != "$want_status" ]; then
    echo "FAIL $name: status $status, expected $want_status"; echo "$out"; failures=$((failures + 1)); return
  fi
  local pair measure verdict
  for pair in "${verdicts[@]}"; do
    measure=${pair%%|*} verdict=${pair#*|}
    if ! grep -qF -- "| $measure |" <<<"$out" || ! grep -F -- "| $measure |" <<<"$out" | grep -qE "\| $verdict \|\$"; then
      echo "FAIL $name: $measure should read $verdict"; echo "$out"; failures=$((failures + 1)); return
    fi
  done
  echo "ok $name"
}

good_one="SUMMARY|Expected one|floor|0.930 (raw: 0.700)|>= 0.9"
good_two="SUMMARY|Expected two|raw|1.050x (raw: 1.521x)|<= 1.1x"

check "finite figures judged by their first figure" 0 "Expected one|met" "Expected two|met" -- \
  "noise" "$good_one" "$good_two"
check "goals missed are NOT MET but measured" 0 "Expected one|NOT MET" "Expected two|NOT MET" -- \
  "SUMMARY|Expected one|floor|0.85 (raw: 0.95)|>= 0.9" "SUMMARY|Expected two|raw|1.2x|<= 1.1x"
check "a time with its unit" 0 "Expected one|met" "Expected two|NOT MET" -- \
  "SUMMARY|Expected one|-|0.75 ms|<= 1 ms" "SUMMARY|Expected two|-|19.57 ms|<= 1 ms"
for figure in nan -nan nanx inf -inf "inf ms" "" " " "x" "(raw: 0.9)"; do
  check "'$figure' is not measured against <=" 1 "Expected two|NOT MEASURED" "Expected one|met" -- \
    "$good_one" "SUMMARY|Expected two|raw|$figure|<= 1.1x"
  check "'$figure' is not measured against >=" 1 "Expected one|NOT MEASURED" -- \
    "SUMMARY|Expected one|floor|$figure|>= 0.9" "$good_two"
done
check "a missing measure" 1 "Expected one|NOT MEASURED" "Expected two|met" -- "$good_two"
check "an extra row that was not measured" 1 "Extra|NOT MEASURED" -- \
  "$good_one" "$good_two" "SUMMARY|Extra|base|nan|<= 1.05x"
check "an extra row that was measured" 0 "Extra|met" -- \
  "$good_one" "$good_two" "SUMMARY|Extra|base|1.017x|<= 1.05x"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
