#!/usr/bin/env bash
# Remakes the README's screenshots: Velmora on a virtual display with a tray,
# the demo catalogue and its streams (as ./run starts them), playing its
# first station: the main window, the tray's panel open, the history of the
# titles heard after four more stations, a recording, the sleep timer, the
# Add Station dialog and the settings window. Everything runs under a
# throw-away home, so your own settings and favourites are never touched.
#   scripts/screenshot.sh [DIR]     (default docs: main-window.png, panel.png, history.png,
#                                    recording.png, sleep-timer.png, add-station.png,
#                                    settings.png)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-docs}")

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
# A tray at the top right, where the icon goes.
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  >"$work/trayer.log" 2>&1 &
pids+=($!)

# A sound server to play into, with a sink nobody hears.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/native auth-anonymous=1" \
  --load="module-null-sink sink_name=shot" >"$work/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/native PULSE_SINK=shot
# A session bus of its own: MPRIS, and the media controls' "open" below.
dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus

setsid ./run >"$work/run.log" 2>&1 &
pids+=($!)
window=$(timeout 900 xdotool search --sync --onlyvisible --name '^Velmora$' | head -1) || {
  echo "Velmora did not show its window:" >&2
  cat "$work/run.log" >&2
  exit 1
}
sleep 3  # the directory's list and the favourites
# Into the table from the search field, and play the first station.
xdotool key --window "$window" ctrl+f Down Return
sleep 8  # connected, buffered, playing, cover loaded
grab() {  # WINDOW FILE: that window as it is on the screen
  eval "$(xdotool getwindowgeometry --shell "$1")"
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x${HEIGHT}" \
    -i "$DISPLAY+$X,$Y" -frames:v 1 "$2"
  echo "$2"
}
# Waits for the window named PATTERN to show and grabs it into FILE; its id
# is left in $opened.
grab_when_open() {  # PATTERN WHAT FILE
  opened=$(timeout 20 xdotool search --sync --onlyvisible --name "$1" | head -1) || true
  [ -n "$opened" ] || { echo "the $2 did not open" >&2; exit 1; }
  sleep 1
  grab "$opened" "$3"
}
mkdir -p "$dir"
grab "$window" "$dir/main-window.png"

# The tray icon clicked: the panel drops from it. Grabbed with the strip of
# screen above it, so the icon shows too.
tray=$(xdotool search --name '^panel$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
sleep 1
panel=
for w in $(xdotool search --onlyvisible --classname '^velmora$'); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  if [ "$WIDTH" = 565 ] && [ "$HEIGHT" = 60 ]; then panel=$w; break; fi
done
[ -n "$panel" ] || { echo "the panel did not open" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$panel")"
left=$((X > 20 ? X - 20 : 0))
width=$((WIDTH + 40))
[ $((left + width)) -le 1024 ] || width=$((1024 - left))
ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${width}x$((Y + HEIGHT + 8))" \
  -i "$DISPLAY+$left,0" -frames:v 1 "$dir/panel.png"
echo "$dir/panel.png"
xdotool key Escape
sleep 1

# Four more stations down the list, those with a title heard announcing it,
# then the history with Ctrl+H. The panel took the focus: the window gets it
# back.
xdotool windowfocus --sync "$window"
for _ in 1 2 3 4; do
  xdotool key --window "$window" Down
  sleep 5
done
xdotool key --window "$window" ctrl+h
grab_when_open '^Velmora History$' "history window" "$dir/history.png"
history=$opened
# Escape closes it (its release then finds no window to go to), so the
# settings window comes out alone.
for _ in $(seq 20); do
  xdotool search --onlyvisible --name '^Velmora History$' >/dev/null || break
  # A click on its list gives it the keyboard (there is no window manager).
  eval "$(xdotool getwindowgeometry --shell "$history")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  sleep 0.2
  xdotool key Escape
  sleep 0.5
  # Without the focus, the key goes to the window itself.
  xdotool search --onlyvisible --name '^Velmora History$' >/dev/null || break
  xdotool key --window "$history" Escape
  sleep 0.5
done
# Last, out of sight: the keyboard did not reach it.
xdotool search --onlyvisible --name '^Velmora History$' >/dev/null &&
  xdotool windowunmap --sync "$history"
if xdotool search --onlyvisible --name '^Velmora History$' >/dev/null; then
  echo "the history window did not close" >&2
  exit 1
fi

# A recording under way (Ctrl+R), into the throw-away home's music folder;
# Ctrl+R again ends it.
xdotool windowfocus --sync "$window"
xdotool key --window "$window" ctrl+r
sleep 4
grab "$window" "$dir/recording.png"
xdotool key --window "$window" ctrl+r
sleep 1

# The sleep timer: half an hour chosen from the window's Velmora menu, then
# the menu opened again on it, the time left and the choice ticked, grabbed
# over the window. The menu opens on its first entry; the sleep timer is
# the fifth (after Add, Import, Export Stations and Record). Escape closes
# the menus; the count runs on until the end of the script.
sleep_menu() {
  xdotool windowfocus --sync "$window"
  xdotool key --window "$window" alt+v
  sleep 0.5
  for _ in 1 2 3 4; do xdotool key Down; sleep 0.1; done
  xdotool key Right
  sleep 0.5
}
sleep_menu
xdotool key Down Return  # past "15 Minutes" to "30 Minutes"
sleep 2
sleep_menu
grab "$window" "$dir/sleep-timer.png"
xdotool key Escape Escape Escape  # the submenu, the menu, the menu bar's keyboard mode
sleep 0.5

# The settings window, from the gear button at the station panel's top right.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + WIDTH - 26)) $((Y + 48)) click 1
grab_when_open '^Velmora.+' "settings window" "$dir/settings.png"

# Last, Add Station as the heart button offers it for an address played
# from the desktop's media controls (it stays open: a dialog the script
# types into gets no keys without a window manager).
playerctl -p velmora open "https://harbour-lights.example/listen.pls" || true
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
# The heart, beside the gear (no website button for an address).
xdotool mousemove $((X + WIDTH - 56)) $((Y + 46)) click 1
grab_when_open '^Add Station$' "Add Station dialog" "$dir/add-station.png"
