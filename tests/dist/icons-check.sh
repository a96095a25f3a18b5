#!/usr/bin/env bash
# The committed icon PNGs must be what scripts/icons renders from the drawings now: the same
# set of sizes, and no pixel differing by more than a little anti-aliasing.
# Usage: icons-check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
rm -rf "$work"
"$src/scripts/icons" "$work"
committed=$(cd "$src/dist/icons" && ls trilvan-*.png | sort)
rendered=$(cd "$work" && ls trilvan-*.png | sort)
if [ "$committed" != "$rendered" ]; then
  echo "committed PNGs differ from the rendered sizes (< committed, > rendered):"
  diff <(echo "$committed") <(echo "$rendered") || true
  exit 1
fi
status=0
for png in $rendered; do
  differing=$(compare -metric AE -fuzz 2% "$src/dist/icons/$png" "$work/$png" null: 2>&1) || true
  [ "$differing" = 0 ] || { echo "$png: $differing pixels differ from the drawing; run scripts/icons"; status=1; }
done
exit $status
