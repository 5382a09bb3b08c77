#!/bin/sh
# Runs one Windows test program under Wine for ctest: scripts/wine_test.sh WINE_RUN PROGRAM [ARGS...]
# Its output goes through a file, not ctest's pipe: Wine's console helpers may outlive the program
# holding what it was given, and ctest would wait on that pipe for ever.
wine_run=$1
shift
out=$(mktemp "${TMPDIR:-/tmp}/orv-wine-test.XXXXXX")
"$wine_run" "$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
# A fault on another thread can leave the exit status at 0 under Wine: its report fails the test.
if [ "$status" = 0 ] && grep -q '^wine: Unhandled' "$out"; then
  echo "wine_test.sh: the program faulted (above), though it exited with 0" >&2
  status=1
fi
rm -f "$out"
exit $status
