#!/usr/bin/env bash
# program_command_line_test.sh BINARY: the real program answers --version, --help and wrong use
# with the right streams and exit codes, and never needs a display for them.
set -uo pipefail
binary=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=xcb DISPLAY='' WAYLAND_DISPLAY='' HOME=$work
failures=0
check() { # check NAME EXPECTED_STATUS ARGS...
  local name=$1 expected=$2
  shift 2
  timeout 20 "$binary" "$@" >"$work/out" 2>"$work/err"
  status=$?
  if [[ $status -ne $expected ]]; then
    echo "FAIL $name: exit $status, expected $expected; stderr:"; cat "$work/err"
    failures=$((failures + 1))
    return 1
  fi
}
if check version 0 --version; then
  [[ $(cat "$work/out") == "Tarnwhistle 1.0.0" && ! -s $work/err ]] ||
    { echo "FAIL version output: $(cat "$work/out" "$work/err")"; failures=$((failures + 1)); }
fi
if check help 0 --help; then
  if ! grep -q -- '--select-area' "$work/out" || [[ -s $work/err ]] ||
    [[ $(head -n 1 "$work/out") != "Usage: tarnwhistle [options]" ]]; then
    echo "FAIL help output"; failures=$((failures + 1))
  fi
fi
for wrong in --frobnicate "--ask" "stray" "--full-screen --select-area"; do
  # shellcheck disable=SC2086
  if check "wrong use: $wrong" 2 $wrong; then
    if [[ -s $work/out ]] || ! grep -q -- '--full-screen' "$work/err"; then
      echo "FAIL usage for $wrong not on stderr alone"; failures=$((failures + 1))
    fi
  fi
done
# Nothing in HOME: answering the command line creates no settings.
written=$(find "$work" -mindepth 1 ! -name out ! -name err)
[[ -z $written ]] || { echo "FAIL files written: $written"; failures=$((failures + 1)); }
exit $((failures > 0))
