#!/usr/bin/env bash
# Installs the players the benchmarks measure Velmora against (Debian 12), wrk
# for the directory benchmark, and an unprivileged user for VLC, which refuses
# to run as root.
set -euo pipefail
pkgs=(mpv ffmpeg vlc-bin vlc-plugin-base gstreamer1.0-tools gstreamer1.0-plugins-base-apps
      gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
      gstreamer1.0-libav gstreamer1.0-pulseaudio libsdl2-2.0-0 pulseaudio pulseaudio-utils
      icecast2 python3 util-linux wrk goodvibes dbus dbus-x11 xvfb xdotool)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
id velmora-bench >/dev/null 2>&1 || "${sudo[@]}" useradd --system --no-create-home velmora-bench
