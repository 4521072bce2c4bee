#!/usr/bin/env bash
# The runner's promises: the command's exit code comes back, a command that
# outlives its deadline is stopped with 124 and a screenshot, a stopped runner
# answers 143, and in every case the run's scratch folder and processes are
# gone afterwards while the machine's own files are untouched.
set -uo pipefail
runner=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/orvex-runner-test.XXXXXX")
trap 'rm -rf "$out"' EXIT
export ORVEX_TEST_OUTPUT=$out/artefacts ORVEX_TEST_NAME=runner_test
failures=0

check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

# The command notes where its scratch folder was.
note_run='echo "$ORVEX_E2E_SCRATCH" >'"$out"'/scratch'

scratch_gone() { [ -s "$out/scratch" ] && [ ! -e "$(cat "$out/scratch")" ]; }
# The stand-in server, for one, names the scratch folder on its command line.
no_process_left() {
  local run
  run=$(dirname "$(cat "$out/scratch")")
  for _ in $(seq 1 40); do
    grep -qlF "$run" /proc/[0-9]*/cmdline 2>/dev/null || return 0
    sleep 0.05
  done
  return 1
}
hosts_before=$(cat /etc/hosts)
hosts_untouched() { [ "$(cat /etc/hosts)" = "$hosts_before" ]; }

"$runner" --no-display -- bash -c "$note_run; grep -q 'app.orvex.ir' /etc/hosts && exit 7"
check "the command's exit code is the runner's" test $? -eq 7
check "the scratch folder is removed after a failure" scratch_gone
check "the machine's hosts file is untouched" hosts_untouched

rm -f "$out/scratch"
"$runner" --timeout 2 -- bash -c "$note_run; sleep 60"
check "a command past its deadline answers 124" test $? -eq 124
check "the screen is taken at the deadline" test -s "$ORVEX_TEST_OUTPUT/runner_test-timeout.png"
check "the server's log is kept after a failure" test -s "$ORVEX_TEST_OUTPUT/runner_test-standin.log"
check "the scratch folder is removed after a time-out" scratch_gone
check "no process of the run is left after a time-out" no_process_left

# Every run's display is :0 of its own. The keymap file its X server compiles
# stays in the run, and a server whose last client has left (here with no
# window manager) goes on as it was instead of starting over, which would
# compile the keymap again and clear the root window.
probe=/var/lib/xkb/orvex-runner-probe
rm -f "$probe"
"$runner" -- bash -c ': >'"$probe"' && pkill -x openbox; sleep 0.5
  xprop -root -f ORVEX_MARK 8s -set ORVEX_MARK kept && xprop -root ORVEX_MARK | grep -q kept'
check "a display keeps its state after its last client left" test $? -eq 0
check "the X server's keymap folder is the run's own" test ! -e "$probe"
rm -f "$probe"

rm -f "$out/scratch"
"$runner" -- bash -c "$note_run; sleep 60" &
runner_pid=$!
for _ in $(seq 1 100); do [ -s "$out/scratch" ] && break; sleep 0.1; done
kill -TERM $runner_pid
wait $runner_pid
check "a stopped runner answers 143" test $? -eq 143
check "the scratch folder is removed after a stop" scratch_gone
check "no process of the run is left after a stop" no_process_left

[ $failures -eq 0 ]
