#!/usr/bin/env bash
# On a fresh machine that did not build it: installs the package from FOLDER (default /root/out)
# with only its declared dependencies, checks that the programs find every library, starts
# trilvan from the menu entry's Exec line under xvfb-run on the demo input and checks that its
# main window appears and the program keeps running for ten seconds, runs trilvan-analyse, then
# purges the package and checks that none of its files remain. Needs root.
# Usage: tests/package/check-installed.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
folder=${1:-/root/out}
export DEBIAN_FRONTEND=noninteractive
step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

debs=("$folder"/trilvan_*.deb)
[ -f "${debs[0]}" ] || fail "no trilvan_*.deb in $folder"
step "Installing ${debs[*]}"
apt-get update -qq
before=$(dpkg-query -W -f='${Package}\n' | sort)
apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
echo "Packages added: $(comm -13 <(echo "$before") <(dpkg-query -W -f='${Package}\n' | sort) | wc -l)"

files=$(dpkg -L trilvan)
plain=$(while read -r f; do [ -d "$f" ] || echo "$f"; done <<<"$files")
step "Files of the package"
echo "$plain"

step "Libraries, before any tool of this check is installed"
app=/usr/share/applications/invalid.trilvan.trilvan.desktop
[ -f "$app" ] || fail "no desktop entry $app"
plugin=$(dpkg -L libqt6gui6 | grep '/platforms/libqxcb.so$') || fail "no xcb platform plugin"
for f in /usr/bin/trilvan /usr/bin/trilvan-analyse "$plugin"; do
  unresolved=$(ldd "$f" | grep 'not found' || true)
  [ -z "$unresolved" ] || fail "$f: $unresolved"
done
echo "all found"

step "trilvan-analyse --help"
help=$(trilvan-analyse --help) || fail "trilvan-analyse --help ended with $?"
head -n 2 <<<"$help"
grep -q '^Aufruf:' <<<"$help" || fail "no usage text"
table=$(trilvan-analyse --dezimalzeichen , --zeige tests/app/data/written-with-comma-dark-and-bright-1ms.tvd) \
  || fail "trilvan-analyse --zeige ended with $?"
grep -q '^Schranke;Zeit dunkel;Zeit hell' <<<"$table" || fail "no table from --zeige"
echo "--zeige: $(wc -l <<<"$table") lines"

step "Tools of this check: xvfb, xauth, x11-utils"
tools_before=$(dpkg-query -W -f='${Package}\n' | sort)
apt-get install -y -qq --no-install-recommends xvfb xauth x11-utils >/dev/null
echo "they added: $(comm -13 <(echo "$tools_before") <(dpkg-query -W -f='${Package}\n' | sort) | tr '\n' ' ')"

step "Starting the menu entry's Exec line under xvfb-run with TRILVAN_AUDIO=demo"
exec_line=$(sed -n 's/^Exec=//p' "$app" | head -n 1)
[ -n "$exec_line" ] || fail "no Exec line"
echo "Exec=$exec_line"
work=$(mktemp -d)
cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
# Inside the X session: start the command, wait for its main window, watch it for ten seconds.
set -u
cd "$WORK"
# Field codes (%f, %U, ...) stand for no argument here.
eval "set -- ${EXEC_LINE//%[fFuUdDnNickvm]/}"
TRILVAN_AUDIO=demo "$@" >"$WORK/trilvan.log" 2>&1 &
pid=$!
window=
for _ in $(seq 60); do
  window=$(xwininfo -root -tree | grep 'Zeiterfassung' | awk '{print $1}' | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
[ -n "$window" ] || { echo "no main window appeared"; cat "$WORK/trilvan.log"; kill "$pid" 2>/dev/null; exit 1; }
xwininfo -id "$window" | grep -E 'xwininfo:|Map State|Width|Height'
sleep 10
if ! kill -0 "$pid" 2>/dev/null; then echo "trilvan ended within ten seconds"; cat "$WORK/trilvan.log"; exit 1; fi
xwininfo -id "$window" | grep -q 'IsViewable' || { echo "the window is no longer shown"; exit 1; }
echo "still running after ten seconds (process $pid)"
kill "$pid"
wait "$pid" 2>/dev/null
echo "program output:"
cat "$WORK/trilvan.log"
exit 0
SESSION
WORK=$work EXEC_LINE=$exec_line xvfb-run -a -s '-screen 0 1280x1024x24' bash "$work/session.sh" \
  || fail "the program did not start and keep running"
rm -rf "$work"

step "Purging the package"
apt-get purge -y -qq trilvan >/dev/null
[ "$(dpkg-query -W -f='${db:Status-Status}' trilvan 2>/dev/null || true)" != installed ] || fail "still installed"
left=0
while read -r f; do
  if [ -e "$f" ]; then echo "left behind: $f"; left=1; fi
done <<<"$plain"
[ ! -e /usr/share/doc/trilvan ] || { echo "left behind: /usr/share/doc/trilvan"; left=1; }
[ $left -eq 0 ] || fail "files of the package remain after purging"
echo "none of its $(wc -l <<<"$plain") files remain"
echo "check-installed: all checks passed"
