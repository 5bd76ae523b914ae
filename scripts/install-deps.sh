#!/usr/bin/env bash
# Installs the Debian 12 packages Velmora needs to build, run and test.
# Skips what is already installed, so a second run costs nothing.
#   scripts/install-deps.sh run    # to build and run Velmora
#   scripts/install-deps.sh test   # also the test services and tools
#   scripts/install-deps.sh bench  # also the directory benchmarks' load tools
set -euo pipefail

want=${1:-run}

build_pkgs=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-webengine-dev qt6-svg-dev qt6-tools-dev qt6-l10n-tools
  libqt6svg6 qt6-qpa-plugins libgl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libpulse-dev libsqlite3-dev libssl-dev libmicrohttpd-dev libpq-dev
)
# What ./run starts beside the program: the directory's demo streams.
run_pkgs=(icecast2 ffmpeg pulseaudio-utils python3 qt6-translations-l10n)
test_pkgs=(
  libgtest-dev libcpp-httplib-dev pulseaudio pulseaudio-utils icecast2 ffmpeg
  xvfb xauth trayer xdotool dbus-daemon playerctl desktop-file-utils appstream
  haskell-gtk-sni-tray-utils
  clang clang-format lld python3 procps stress-ng
  postgresql-15
)

# wrk drives the directory benchmarks, HAProxy balances its instances there.
bench_pkgs=(wrk haproxy postgresql-15)

pkgs=("${build_pkgs[@]}" "${run_pkgs[@]}")
[ "$want" = test ] && pkgs+=("${test_pkgs[@]}")
[ "$want" = bench ] && pkgs+=("${bench_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# icecast2's package asks for passwords through debconf; our configs set their own.
echo "icecast2 icecast2/icecast-setup boolean false" | "${sudo[@]}" debconf-set-selections 2>/dev/null || true
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
