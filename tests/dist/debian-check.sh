#!/usr/bin/env bash
# debian/ must agree with the rest of the project: Build-Depends names the packages that
# `scripts/deps build` installs (less those the package's build does not use, named below),
# debian/changelog's version is the project's, and the licence named at the root (LICENSE)
# is the one debian/copyright and the AppStream metadata give.
# Usage: debian-check.sh SOURCE_DIR PROJECT_VERSION
set -euo pipefail
src=$1 version=$2
# Not in Build-Depends: g++ comes with build-essential; the test and benchmark libraries are not
# built by the package; the font is needed at run time and is in Depends.
not_needed=" g++ libgtest-dev libgmock-dev libbenchmark-dev fonts-liberation "

deps_build=$(sed -n '/^build=(/,/)/p' "$src/scripts/deps" | sed 's/^build=(//; s/).*//' | tr -s ' \n' '\n' | grep . | sort)
wanted=$(for p in $deps_build; do [[ $not_needed == *" $p "* ]] || echo "$p"; done | sort)
# The package names of a field of debian/control (its line and continuation lines), without
# versions, architectures and profiles.
field() {
  sed -n "/^$1:/,/^[^ ]/p" "$src/debian/control" | sed '1!{/^[^ ]/d}' | sed "s/^$1://" | tr ',' '\n' \
    | sed 's/[([<].*//; s/[[:space:]]//g' | grep . | sort
}
declared=$(field Build-Depends | grep -v '^debhelper-compat$')
status=0
if [ "$wanted" != "$declared" ]; then
  echo "debian/control Build-Depends and scripts/deps build differ (< scripts/deps, > debian/control):"
  diff <(echo "$wanted") <(echo "$declared") || true
  status=1
fi
changelog=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$src/debian/changelog")
[ "$changelog" = "$version" ] || { echo "debian/changelog has version $changelog, the project $version"; status=1; }
field Depends | grep -qx fonts-liberation || { echo "Depends lacks fonts-liberation"; status=1; }
licence=$(sed -n 's/^SPDX-License-Identifier: *//p' "$src/LICENSE")
[ -n "$licence" ] || { echo "LICENSE names no SPDX identifier"; status=1; }
grep -qx "License: $licence" "$src/debian/copyright" || { echo "debian/copyright does not give $licence"; status=1; }
grep -q "common-licenses/GPL-3\"" "$src/debian/copyright" || { echo "debian/copyright does not refer to Debian's copy"; status=1; }
grep -q "<project_license>$licence</project_license>" "$src/dist/trilvan.metainfo.xml.in" \
  || { echo "the metainfo's project_license is not $licence"; status=1; }
exit $status
