#!/bin/sh
# Without a display the window shell cannot start: the program says so on
# standard error, in one line, and ends abnormally.
app=$1
err=$(env -u DISPLAY -u WAYLAND_DISPLAY ORVEX_SHARED_SIGNIN=0 ASAN_OPTIONS=detect_leaks=0 "$app" 2>&1 >/dev/null)
rc=$?
case "$err" in
  "error while running orvex desktop shell: "*) ;;
  *) echo "unexpected standard error: $err"; exit 1 ;;
esac
if [ "$rc" -lt 128 ]; then
  echo "expected an abnormal end, got exit status $rc"
  exit 1
fi
echo "ok: $err (status $rc)"
