#!/usr/bin/env bash
# Remakes the README's screenshot: Velmora on a virtual display, with the
# demo catalogue and its streams (as ./run starts them), playing its first
# station. Everything runs under a throw-away home, so your own settings and
# favourites are never touched.
#   scripts/screenshot.sh [OUT.png]     (default docs/main-window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/main-window.png}")

scripts/install-deps.sh test  # Xvfb, xdotool, PulseAudio, ffmpeg

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-shot.XXXXXX")
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -INT -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset VELMORA_SERVICE_CONF VELMORA_DIRECTORY_URL

# A display of its own; -displayfd picks a free number and tells it.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 display <"$work/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display

# A sound server to play into, with a sink nobody hears.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/native auth-anonymous=1" \
  --load="module-null-sink sink_name=shot" >"$work/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/native PULSE_SINK=shot

setsid ./run >"$work/run.log" 2>&1 &
pids+=($!)
window=$(timeout 900 xdotool search --sync --onlyvisible --classname '^velmora$' | head -1) || {
  echo "Velmora did not show its window:" >&2
  cat "$work/run.log" >&2
  exit 1
}
sleep 3  # the directory's list and the favourites
# Into the table from the search field, and play the first station.
xdotool key --window "$window" ctrl+f Down Return
sleep 8  # connected, buffered, playing, cover loaded
eval "$(xdotool getwindowgeometry --shell "$window")"
mkdir -p "$(dirname "$out")"
ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x${HEIGHT}" -i "$DISPLAY+$X,$Y" \
  -frames:v 1 "$out"
echo "$out"
