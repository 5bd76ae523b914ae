#!/usr/bin/env bash
# Installs the build into a temporary prefix, as a package or `cmake
# --install` does, and checks what a desktop and a software centre read
# there with their own validators; then builds the Debian package and reads
# its dependencies.
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/velmora bin/velmora-directory bin/velmora-play \
         lib/velmora/libvelmora_engine.so lib/velmora/velmora-webplayer \
         share/applications/velmora.desktop \
         share/icons/hicolor/scalable/apps/velmora.svg \
         share/icons/hicolor/symbolic/apps/velmora-symbolic.svg \
         share/icons/hicolor/scalable/status/velmora-tray-playing.svg \
         share/icons/hicolor/scalable/status/velmora-tray-paused-active.svg \
         share/metainfo/org.velmora.Velmora.metainfo.xml \
         share/velmora/translations/velmora_de.qm share/velmora/translations/velmora_en.qm \
         lib/systemd/system/velmora-directory.service \
         lib/systemd/system/velmora-directory@.service; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done

desktop-file-validate "$prefix/share/applications/velmora.desktop" || fail "desktop entry"
grep -q '^Exec=velmora --play-pause$' "$prefix/share/applications/velmora.desktop" ||
  fail "no Play/Pause action"
appstreamcli validate --no-net "$prefix/share/metainfo/org.velmora.Velmora.metainfo.xml" >/dev/null ||
  { appstreamcli validate --no-net "$prefix/share/metainfo/org.velmora.Velmora.metainfo.xml"; fail "metainfo"; }
# With screenshots, as a packager who publishes them configures it.
cmake -DIN="$source/data/velmora.metainfo.xml.in" -DOUT="$work/shots.metainfo.xml" \
  -DPROJECT_VERSION=1.0 -DVELMORA_RELEASE_DATE=2026-12-16 \
  -DVELMORA_SCREENSHOT_BASE_URL=https://velmora.example/docs \
  -DVELMORA_HOMEPAGE=https://velmora.example/ -P "$source/data/Metainfo.cmake"
grep -q '<image>https://velmora.example/docs/panel.png</image>' "$work/shots.metainfo.xml" ||
  fail "screenshots not listed"
appstreamcli validate --no-net "$work/shots.metainfo.xml" >/dev/null ||
  { appstreamcli validate --no-net "$work/shots.metainfo.xml"; fail "metainfo with screenshots"; }

# The programs run from where they were installed.
[ "$("$prefix/bin/velmora" --version)" = "velmora $(sed -n 's/.*kVersion\[\] = "\(.*\)";/\1/p' \
    "$build/generated/velmora/Version.h")" ] || fail "velmora --version"
"$prefix/bin/velmora-play" --help >/dev/null 2>&1 || [ $? -eq 2 ] ||
  fail "velmora-play does not find its engine: $(ldd "$prefix/bin/velmora-play" | grep 'not found')"
libs=$(ldd "$prefix/bin/velmora-play" "$prefix/bin/velmora") || fail "ldd"
! grep -q 'not found' <<<"$libs" || fail "unresolved libraries: $libs"

# The German translation is the one the program loads.
/usr/lib/qt6/bin/lconvert -i "$prefix/share/velmora/translations/velmora_de.qm" -o "$work/de.ts"
grep -q '<source>Preferences</source>' "$work/de.ts" || fail "German translation empty"

# The directory's unit passes systemd's own check (pointed at this prefix).
if command -v systemd-analyze >/dev/null; then
  sed "s|^ExecStart=[^ ]*|ExecStart=$prefix/bin/velmora-directory|" \
    "$prefix/lib/systemd/system/velmora-directory.service" >"$work/velmora-directory.service"
  out=$(systemd-analyze verify "$work/velmora-directory.service" 2>&1) || fail "unit: $out"
  # The template, as one of its instances.
  sed "s|^ExecStart=[^ ]*|ExecStart=$prefix/bin/velmora-directory|" \
    "$prefix/lib/systemd/system/velmora-directory@.service" >"$work/velmora-directory@8471.service"
  out=$(systemd-analyze verify "$work/velmora-directory@8471.service" 2>&1) ||
    fail "template unit: $out"
fi
# The Debian package: the same files, and the libraries it links as
# dependencies (dpkg-shlibdeps), with what is loaded at run time beside them.
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/deb/velmora_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libqt6dbus6 libavformat59 libpulse0 libsqlite3-0 qt6-qpa-plugins; do
  [[ "$depends" == *"$d"* ]] || fail "the package does not depend on $d: $depends"
done
contents=$(dpkg-deb -c "$deb")
for f in bin/velmora share/applications/velmora.desktop lib/velmora/libvelmora_engine.so \
         share/velmora/translations/velmora_de.qm lib/systemd/system/velmora-directory.service; do
  grep -q "/$f\$" <<<"$contents" || fail "not in the package: $f"
done
echo "install: ok"
