#!/usr/bin/env bash
# Shows that scripts/run alone installs, builds and starts the program on a machine that has
# none of its packages: runs it under a virtual X server, waits until the main window is
# mapped, checks that the program still runs ten seconds later, and ends it by its process id.
# Meant for a new Debian 12 system:  ../shared/tools/fresh-machine tests/setup/check-run.sh
# Exit status 0 when the window came up and stayed; the last lines say what was seen.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Only this check needs an X server and xwininfo; scripts/deps does not install them.
tools=(xvfb xauth x11-utils)
missing=()
for p in "${tools[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)" = installed ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "${1:-}" != --inside ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside
fi

# Inside the X server: scripts/run installs, builds and then becomes the program (exec), so
# the background job's process id is the program's.
log=$(mktemp)
title='Zeiterfassung auf der Trilvan mit Soundkarte'
scripts/run >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

started=$SECONDS
window=
while [ -z "$window" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "check-run: scripts/run ended before a window appeared; its output:"; tail -n 30 "$log"; exit 1
  fi
  if [ $((SECONDS - started)) -gt 3600 ]; then
    echo "check-run: no main window within an hour"; tail -n 30 "$log"; exit 1
  fi
  sleep 2
  window=$(xwininfo -root -tree 2>/dev/null | grep -F "$title" | awk '{print $1; exit}' || true)
  if [ -n "$window" ] && ! xwininfo -id "$window" | grep -q 'Map State: IsViewable'; then window=; fi
done
echo "check-run: main window $window mapped $((SECONDS - started)) s after scripts/run started"
sleep 10
if ! kill -0 "$pid" 2>/dev/null; then
  echo "check-run: the program ended within ten seconds of showing its window"; tail -n 30 "$log"; exit 1
fi
xwininfo -id "$window" | grep -E 'Map State|Width|Height'
echo "check-run: still running after 10 s; program output:"
grep -v '^\[' "$log" | tail -n 5
kill "$pid"
wait "$pid" 2>/dev/null || true
trap - EXIT
echo "check-run: passed"
