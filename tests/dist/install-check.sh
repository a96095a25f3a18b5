#!/usr/bin/env bash
# Installs the build tree BUILD with DESTDIR=STAGE and prefix /usr, then checks that exactly
# the expected files are there, that the icons have their nominal sizes and that the
# installed trilvan-analyse runs outside the build tree.
# Usage: install-check.sh BUILD STAGE APP_ID
set -euo pipefail
build=$1 stage=$2 id=$3
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null

expected=$(sort <<LIST
usr/bin/trilvan
usr/bin/trilvan-analyse
usr/share/applications/$id.desktop
usr/share/icons/hicolor/16x16/apps/$id.png
usr/share/icons/hicolor/22x22/apps/$id.png
usr/share/icons/hicolor/24x24/apps/$id.png
usr/share/icons/hicolor/32x32/apps/$id.png
usr/share/icons/hicolor/48x48/apps/$id.png
usr/share/icons/hicolor/64x64/apps/$id.png
usr/share/icons/hicolor/128x128/apps/$id.png
usr/share/icons/hicolor/256x256/apps/$id.png
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/trilvan-analyse.1
usr/share/man/man1/trilvan.1
usr/share/metainfo/$id.metainfo.xml
LIST
)
actual=$(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
if [ "$actual" != "$expected" ]; then
  echo "installed files differ from the expected list (< expected, > installed):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi

status=0
for f in usr/bin/trilvan usr/bin/trilvan-analyse; do
  [ -x "$stage/$f" ] || { echo "$f is not executable"; status=1; }
done
for f in $(cd "$stage" && find usr/share -type f); do
  [ "$(stat -c %a "$stage/$f")" = 644 ] || { echo "$f has mode $(stat -c %a "$stage/$f"), not 644"; status=1; }
done

# A PNG's width and height are the big-endian words at bytes 16 and 20.
for png in "$stage"/usr/share/icons/hicolor/*x*/apps/"$id".png; do
  folder=$(basename "$(dirname "$(dirname "$png")")")
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "${w}x${h}" = "$folder" ] || { echo "icon in $folder is ${w}x${h}"; status=1; }
done

# The desktop entry names the installed icon and starts the installed program.
entry=$stage/usr/share/applications/$id.desktop
grep -qx "Icon=$id" "$entry" || { echo "desktop entry: Icon is not $id"; status=1; }
grep -qx "Exec=trilvan" "$entry" || { echo "desktop entry: Exec is not trilvan"; status=1; }

help=$("$stage/usr/bin/trilvan-analyse" --help) || { echo "installed trilvan-analyse --help failed"; status=1; }
grep -q '^Aufruf:' <<<"$help" || { echo "installed trilvan-analyse --help printed no usage"; status=1; }
exit $status
