#!/usr/bin/env bash
# Each manual page must pass mandoc's lint at every level, and man-db (groff, as man and
# lintian format it) must format it without a warning.
# Usage: manpage-check.sh PAGE...
set -uo pipefail
status=0
for page in "$@"; do
  lint=$(mandoc -T lint "$page" 2>&1) || status=1
  [ -z "$lint" ] || { echo "$lint"; status=1; }
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || status=1
  [ -z "$warnings" ] || { echo "$page: $warnings"; status=1; }
done
exit $status
