#!/usr/bin/env bash
# Lists the tests that the last ctest run in a build folder skipped, each
# with the reason it gave: GoogleTest's skips (a suite run as one ctest test
# still passes when some of its tests skip, so ctest alone does not show
# them) and Python unittest's. ctest prints the tests it did not start
# itself ("The following tests did not run").
#
#   list-skipped-tests.sh BUILD_DIR
#
# Reads BUILD_DIR/Testing/Temporary/LastTest.log, which holds every test's
# whole output; always exits 0.
set -euo pipefail

log="${1:?usage: list-skipped-tests.sh BUILD_DIR}/Testing/Temporary/LastTest.log"
if [ ! -f "$log" ]; then
  echo "Skipped tests: unknown (no $log)"
  exit 0
fi

awk '
  # GoogleTest: "FILE:LINE: Skipped", the message, then "[  SKIPPED ] Suite.Test (N ms)";
  # the run ends by naming the skipped tests again, without the time.
  /:[0-9]+: Skipped$/ { reading = 1; reason = ""; next }
  reading && /^\[  SKIPPED \] / { reading = 0 }
  reading { if (reason == "" && $0 != "") reason = $0; next }
  /^\[  SKIPPED \] [^ ]+\.[^ ]+( \([0-9]+ ms\))?$/ {
    name = $4
    if (!(name in seen)) { seen[name] = 1; order[++count] = name; why[name] = reason }
    reason = ""
    next
  }
  # Python unittest (-v): "test_x (module.Class.test_x) ... skipped '\''reason'\''"
  / \.\.\. skipped / {
    name = $1 " " $2
    text = $0; sub(/.* \.\.\. skipped /, "", text)
    if (!(name in seen)) { seen[name] = 1; order[++count] = name; why[name] = text }
  }
  END {
    if (count == 0) { print "Skipped tests: none"; exit }
    print "Skipped tests (" count "):"
    for (i = 1; i <= count; ++i)
      print "  " order[i] (why[order[i]] != "" ? ": " why[order[i]] : "")
  }
' "$log"
