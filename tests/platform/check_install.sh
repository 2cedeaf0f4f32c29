#!/usr/bin/env bash
# `cmake --install` into a staging folder at the prefix the README names: the bundle (no ELF file
# of it with an empty or relative RPATH or RUNPATH entry, check_elf_paths.sh), the units (the
# service and its resolver helper) and the sleep hook with the bundle's path, the desktop entry
# (desktop-file-validate) and its icon; where systemd-analyze is present, `verify` of the units
# and their security figures (at most 3.0 each, the figures are printed). Exit 77 (skipped) only
# when a checker is missing.
#   check_install.sh <cmake> <build folder>
set -euo pipefail
cmake=$1 build=$2
prefix=/opt/tarnvale
bundle=$prefix/Tarnvale.app
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage "$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for f in bin/tarnvale bin/kelvarn bin/netextd lib/libtarnvale-app.so lib/libtarnvale-platform.so lib/libtarnvale-keychain.so lib/libsolvane.so \
         Info.json storekit/catalogue.json share/fontconfig/fonts.conf share/netextd.service share/netextd-resolver.service share/netextd-sleep; do
  [ -e "$stage$bundle/$f" ] || fail "the bundle lacks $f"
done
for f in bin/tarnvale bin/kelvarn bin/netextd; do
  runpath=$(readelf -d "$stage$bundle/$f" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
  [ "$runpath" = '$ORIGIN/../lib' ] || fail "$f looks for its libraries in '$runpath'"
done
"$(dirname "$0")/check_elf_paths.sh" "$stage$bundle" >/dev/null || fail "an installed program or library looks in the working folder"
unit=$stage/etc/systemd/system/netextd.service
helper=$stage/etc/systemd/system/netextd-resolver.service
hook=$stage/usr/lib/systemd/system-sleep/tarnvale-netextd
entry=$stage/usr/local/share/applications/com.brenmoor.tarnvale.desktop
icon=$stage/usr/local/share/icons/hicolor/scalable/apps/com.brenmoor.tarnvale.svg
for f in "$unit" "$helper" "$hook" "$entry" "$icon"; do [ -e "$f" ] || fail "not installed: ${f#$stage}"; done
grep -q "^ExecStart=$bundle/bin/netextd .*--applications-dir /opt\$" "$unit" || fail "the unit's ExecStart: $(grep ExecStart "$unit")"
cmp -s "$unit" "$stage$bundle/share/netextd.service" || fail "the bundle's copy of the unit differs"
grep -q "^ExecStart=$bundle/bin/netextd --serve-resolver " "$helper" || fail "the helper's ExecStart: $(grep ExecStart "$helper")"
grep -q "^ExecStart=.* --resolver-helper /run/tarnvale-resolver/socket" "$unit" || fail "the unit does not name the helper"
cmp -s "$helper" "$stage$bundle/share/netextd-resolver.service" || fail "the bundle's copy of the helper's unit differs"
grep -q "^netextd=$bundle/bin/netextd\$" "$hook" || fail "the sleep hook names another netextd"
[ -x "$hook" ] || fail "the sleep hook is not executable"
grep -q "^Exec=$bundle/bin/tarnvale\$" "$entry" || fail "the desktop entry's Exec: $(grep ^Exec "$entry")"
grep -q "^Icon=com.brenmoor.tarnvale\$" "$entry" || fail "the desktop entry names another icon"
! grep -rq "@TARNVALE_" "$unit" "$helper" "$hook" "$entry" || fail "a path was left unsubstituted"

skipped=0
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate"
else
  echo "desktop-file-validate missing (scripts/install-deps installs desktop-file-utils)"; skipped=1
fi
if command -v systemd-analyze >/dev/null; then
  # verify wants ExecStart to exist: the staged bundle stands in for the installed one.
  mkdir "$stage/units"
  for u in "$unit" "$helper"; do sed "s#$bundle#$stage$bundle#g" "$u" >"$stage/units/${u##*/}"; done
  for u in "$unit" "$helper"; do
    name=${u##*/}
    out=$(systemd-analyze verify "$stage/units/$name" 2>&1) || fail "systemd-analyze verify $name: $out"
    [ -z "$out" ] || fail "systemd-analyze verify $name: $out"
    figure=$(systemd-analyze security --offline=yes "$u" 2>&1 | sed -n "s/.*Overall exposure level for $name: \([0-9.]*\).*/\1/p")
    [ -n "$figure" ] || fail "no security figure for $name"
    echo "systemd-analyze security --offline=yes $name: $figure"
    awk -v f="$figure" 'BEGIN { exit !(f <= 3.0) }' || fail "exposure of $name $figure is above 3.0"
  done
else
  echo "systemd-analyze missing (scripts/install-deps installs systemd)"; skipped=1
fi
[ $skipped -eq 0 ] || exit 77
echo "installed layout, desktop entry and unit checked"
