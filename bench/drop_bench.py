#!/usr/bin/env python3
"""The longest silence a listener hears when a live station's connection drops:
Velmora against other players, each with its own reconnect, in one run.

    bench/drop_bench.py [--drops 1,2,3,4,6,8,12,20,30] [--players velmora,velmora-10,...]
                        [--settle 10] [--after 15] [--out FILE]

Runs its own live MP3 station on loopback: a programme made once with
ffmpeg (a 440 Hz tone, 128 kbit/s), paced on the wall clock at 16000 B/s so
every listener hears "now", each new connection first getting the most recent
64 KiB at once as Icecast's burst-on-connect gives it (about 4 s). No ICY
metadata, so nothing but the reconnect differs between players. A drop resets
every open connection (SO_LINGER 0, then close: a TCP RST) and, for D seconds,
resets every new connection the moment it is accepted, as a station that is
down for a moment answers; then it serves again as before.

For every drop length D, each player in a shuffled order (so drifting load on
the machine falls on all alike), one at a time: record the private null sink's
monitor with parec, start the player on the station, wait for its first sound
and let it play --settle seconds (its lead settles), drop for D seconds, keep
recording until --after seconds after the station is back (and past the end of
any lead the player may still be playing from), or until the player exits,
then stop it. From the recording: the longest silence (no sample above about
-60 dBFS) that began after the drop; "gave up" when sound did not come back
and the player never asked the station again (or exited), "> S" when it was
served again but was still silent when the recording ended.
Every launch waits a random part of a second first, as player_bench.py does,
so launches do not lock onto the station's 50 ms send rhythm.

Also noted per run: the lead, how long sound went on after the drop when the
station was still down as it ran out (the audio the player had queued, its
audio server's buffer included); and when the player was served again after
the station came back. Prints Markdown tables and writes them, with the date,
the machine and the players' versions, to --out.

Each peer uses its own reconnect: mpv FFmpeg's HTTP reconnect (set below), VLC
--http-reconnect, Goodvibes what it does by itself (it has no setting).
Velmora runs as velmora-play at --keep-ahead 0 (its default), 10 and 30. Run by
hand, never in CI: bench/install-peers.sh installs the peers and the user VLC
runs as; it uses build/release's velmora-play when present, else build/test's,
and builds nothing (it waits while that binary is older than its source).
"""
import argparse
import datetime
import os
import platform
import random
import selectors
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import player_bench as pb  # noqa: E402  (Pulse, random_phase, stop, BENCH_USER, ROOT)
import window_bench as wb  # noqa: E402  (start_display, fresh_home, spawn)

ROOT = pb.ROOT
BYTE_RATE = 16000  # 128 kbit/s
BURST = 64 * 1024
DROPS = "1,2,3,4,6,8,12,20,30"
# FFmpeg 5.1's HTTP reconnect as mpv can set it: reconnect on a broken read
# (reconnect + reconnect_streamed, as a live stream is not seekable) and when
# the new connection fails (reconnect_on_network_error). Its waits double
# (0, 1, 3, 7 s...) until one exceeds reconnect_delay_max; 7 is mpv's own.
MPV_RECONNECT = "reconnect=1,reconnect_streamed=1,reconnect_on_network_error=1,reconnect_delay_max=7"


# --- the station -----------------------------------------------------------------

def make_programme(folder, seconds=600):
    """A tone as bare MP3 frames (no ID3 tag, no Xing header): any byte range
    of it is what a station sends."""
    path = os.path.join(folder, "programme.mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                    f"sine=frequency=440:sample_rate=44100:duration={seconds}", "-ac", "2",
                    "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
                    "-f", "mp3", path], check=True)
    with open(path, "rb") as f:
        return f.read()


class Station:
    """A live MP3 station on 127.0.0.1, served from one thread."""

    def __init__(self, programme):
        self.programme = programme
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.setblocking(False)
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}/live.mp3"
        self.lock = threading.Lock()
        self.start = time.monotonic()
        self.refuse_until = 0.0
        self.drop_now = False
        self.close_all = False
        self.served, self.refused = [], 0  # since on_air: when each listener was served
        self.quit = False
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def on_air(self, seconds=30):
        """Starts the programme afresh, `seconds` in, so a run never reaches its end."""
        with self.lock:
            self.start = time.monotonic() - seconds
            self.close_all = True
            self.served, self.refused = [], 0

    def drop(self, seconds):
        with self.lock:
            self.refuse_until = time.monotonic() + seconds
            self.drop_now = True

    def close(self):
        self.quit = True
        self.thread.join()
        self.listener.close()

    def _position(self):
        return int((time.monotonic() - self.start) * BYTE_RATE)

    def _bytes(self, start, end):
        out = bytearray()
        size = len(self.programme)
        while start < end:
            offset = start % size
            n = min(end - start, size - offset)
            out += self.programme[offset:offset + n]
            start += n
        return out

    @staticmethod
    def _reset(sock):
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        sock.close()

    def _loop(self):
        sel = selectors.DefaultSelector()
        sel.register(self.listener, selectors.EVENT_READ, None)
        conns = {}  # socket -> [request so far, bytes waiting to go, programme position sent up to]

        def forget(sock, reset=False):
            sel.unregister(sock)
            del conns[sock]
            self._reset(sock) if reset else sock.close()

        while not self.quit:
            events = sel.select(0.02)
            now = time.monotonic()
            with self.lock:
                drop, self.drop_now = self.drop_now, False
                close_all, self.close_all = self.close_all, False
                refusing = now < self.refuse_until
            if drop or close_all:
                for sock in list(conns):
                    forget(sock, reset=drop)
            for key, _ in events:
                if key.data is None:
                    while True:
                        try:
                            sock, _ = self.listener.accept()
                        except (BlockingIOError, InterruptedError):
                            break
                        if refusing:
                            with self.lock:
                                self.refused += 1
                            self._reset(sock)
                            continue
                        sock.setblocking(False)
                        conns[sock] = [bytearray(), bytearray(), None]
                        sel.register(sock, selectors.EVENT_READ, True)
                    continue
                sock = key.fileobj
                if sock not in conns:
                    continue
                try:
                    data = sock.recv(4096)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if not data:
                    forget(sock)
                    continue
                state = conns[sock]
                if state[2] is None:
                    state[0] += data
                    if b"\r\n\r\n" in state[0]:
                        # Any request gets the station, from the burst on.
                        position = self._position()
                        state[1] += (b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n"
                                     b"Cache-Control: no-cache\r\n\r\n")
                        state[1] += self._bytes(max(0, position - BURST), position)
                        state[2] = position
                        with self.lock:
                            self.served.append(now)
            position = self._position()
            for sock, state in list(conns.items()):
                if state[2] is None:
                    continue
                if position > state[2]:
                    state[1] += self._bytes(state[2], position)
                    state[2] = position
                try:
                    while state[1]:
                        n = sock.send(state[1])
                        del state[1][:n]
                except (BlockingIOError, InterruptedError):
                    if len(state[1]) > 8 * 1024 * 1024:  # a listener that stopped reading
                        forget(sock)
                except OSError:
                    forget(sock)
        for sock in list(conns):
            forget(sock)


# --- what the sink played ----------------------------------------------------------

class Recorder:
    """Records the sink's monitor and keeps when sound was playing: spans of
    (first, last) audible sample, 10 ms chunk by chunk."""

    def __init__(self, pulse):
        self.proc = subprocess.Popen(
            ["parec", "-d", "test.monitor", "--raw", "--format=s16le", f"--rate={pb.RATE}",
             f"--channels={pb.CHANNELS}", "--latency-msec=5"],
            env=dict(os.environ, **pulse.env), stdout=subprocess.PIPE, bufsize=0)
        self.spans = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        time.sleep(0.3)

    def _read(self):
        frame = 2 * pb.CHANNELS
        carry = b""
        while chunk := self.proc.stdout.read(1764):
            now = time.monotonic()
            chunk = carry + chunk
            whole = len(chunk) - len(chunk) % frame
            chunk, carry = chunk[:whole], chunk[whole:]
            samples = array("h", chunk)
            if not samples or (max(samples) <= pb.SILENCE and -min(samples) <= pb.SILENCE):
                continue
            n = len(samples)
            first = next(i for i in range(n) if abs(samples[i]) > pb.SILENCE)
            last = next(i for i in range(n - 1, -1, -1) if abs(samples[i]) > pb.SILENCE)
            # Each sample arrived before the rest of its chunk.
            at = lambda i: now - (n - i) / pb.CHANNELS / pb.RATE
            with self.lock:
                if self.spans and at(first) - self.spans[-1][1] < 0.005:
                    self.spans[-1][1] = at(last)
                else:
                    self.spans.append([at(first), at(last)])

    def first_sound(self):
        with self.lock:
            return self.spans[0][0] if self.spans else None

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.thread.join(2)


def silences(spans, start, end):
    """The gaps between sounds from `start` to `end`; the last one open-ended
    (True) when no sound followed it."""
    spans = [s for s in spans if s[0] < end]
    gaps = [(a_end, b_start, False) for (_, a_end), (b_start, _) in zip(spans, spans[1:])
            if a_end >= start]
    if spans and spans[-1][1] < end:
        gaps.append((spans[-1][1], end, True))
    return gaps


# --- the players -------------------------------------------------------------------

def velmora_play():
    """velmora-play from build/release, else build/test, and whether it is fit
    to run: newer than its source and not being written right now."""
    source = os.path.join(ROOT, "tools", "velmora-play.cpp")
    for build in ("build/release", "build/test"):
        path = os.path.join(ROOT, build, "tools", "velmora-play")
        if os.path.exists(path):
            break
    try:
        mtime = os.path.getmtime(path)
        return path, mtime >= os.path.getmtime(source) and time.time() - mtime > 5
    except FileNotFoundError:
        return path, False


class Player:
    """A player as one process (group) started on the station's address."""
    keep_ahead = 0

    def __init__(self, name, argv, keep_ahead=0, user=False):
        self.name, self.argv, self.keep_ahead, self.user = name, argv, keep_ahead, user

    def start(self, url, env, work, log):
        argv = self.argv(url)
        if self.user:
            home = os.path.join(work, "vlc-home")
            os.makedirs(home, exist_ok=True)
            shutil.chown(home, pb.BENCH_USER, pb.BENCH_USER)
            env = dict(env, HOME=home, XDG_RUNTIME_DIR=home)
            argv = ["setpriv", f"--reuid={pb.BENCH_USER}", f"--regid={pb.BENCH_USER}",
                    "--clear-groups"] + argv
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=subprocess.STDOUT, start_new_session=True)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        pb.stop(self.proc)


class Goodvibes(Player):
    """Goodvibes (GTK) on the benchmark's Xvfb and private session bus, told to
    play with goodvibes-client, as its own command line tool does it."""

    def __init__(self, desktop):
        super().__init__("goodvibes", None)
        self.desktop = desktop

    def start(self, url, env, work, log):
        env = dict(env, **self.desktop.env(), **wb.fresh_home(work, "goodvibes"))
        self.env = env
        self.proc = subprocess.Popen(["goodvibes"], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        # Until it owns its name on the bus, goodvibes-client says "not running"
        # (and is-running answers 0 either way).
        end = time.monotonic() + 20
        while subprocess.run(["goodvibes-client", "play", url], env=env, capture_output=True,
                             timeout=10).returncode != 0:
            if time.monotonic() > end or not self.alive():
                raise RuntimeError("Goodvibes did not come up on the session bus")
            time.sleep(0.1)


class Desktop:
    """Xvfb and a session bus of our own, for Goodvibes only."""

    def __init__(self, work):
        self.xvfb, self.display = wb.start_display(work)
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    start_new_session=True)
        self.address = self.bus.stdout.readline().strip()

    def env(self):
        return {"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.address,
                "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"}

    def close(self):
        wb.stop(self.bus)
        wb.stop(self.xvfb)


def make_players(names, desktop):
    out = []
    for name in names:
        if name.startswith("velmora"):
            ahead = int(name.split("-")[1]) if "-" in name else 0
            extra = ["--keep-ahead", str(ahead)] if ahead else []
            out.append(Player(name, lambda url, e=extra: [velmora_play()[0]] + e + [url],
                              keep_ahead=ahead))
        elif name == "mpv":
            out.append(Player(name, lambda url: ["mpv", "--no-config", "--no-video", "--ao=pulse",
                                                 "--msg-level=all=warn,ffmpeg=v",
                                                 f"--stream-lavf-o={MPV_RECONNECT}", url]))
        elif name == "vlc":
            # VLC 3 opens an http:// address with its newer HTTP access, which has no
            # reconnect and ignores --http-reconnect (its older module honours it, for
            # icyx:// only); a listener's address is http://, so that is what runs.
            out.append(Player(name, lambda url: ["cvlc", "--intf", "dummy", "--aout", "pulse",
                                                 "--no-video", "--http-reconnect", url], user=True))
        elif name == "goodvibes":
            out.append(Goodvibes(desktop))
        else:
            sys.exit(f"unknown player {name}")
    return out


# --- one run -----------------------------------------------------------------------

def one_run(player, drop, station, pulse, work, settle, after):
    """Returns (longest silence, or "gave up", "> S", "no sound"; lead; rejoin; note)."""
    station.on_air()
    time.sleep(0.5)
    pb.random_phase()
    rec = Recorder(pulse)
    log_path = os.path.join(work, f"{player.name}-{drop:g}.log")
    note = ""
    with open(log_path, "wb") as log:
        launched = time.monotonic()
        try:
            player.start(station.url, dict(os.environ, **pulse.env), work, log)
        except (RuntimeError, OSError, subprocess.SubprocessError) as e:
            rec.close()
            if getattr(player, "proc", None):
                player.stop()
            return "not run", None, None, str(e)
        limit = launched + player.keep_ahead + 20
        while rec.first_sound() is None and time.monotonic() < limit and player.alive():
            time.sleep(0.05)
        first = rec.first_sound()
        if first is None:
            player.stop()
            rec.close()
            return "no sound", None, None, f"no sound in {limit - launched:.0f} s (log {log_path})"
        time.sleep(max(0.0, first + settle - time.monotonic()))
        drop_at = time.monotonic()
        station.drop(drop)
        back_at = drop_at + drop
        # Past the station's return, and past any lead the player could still
        # be playing from, so a player that never came back shows as silent.
        end = max(back_at + after, drop_at + player.keep_ahead + 5 + after)
        while time.monotonic() < end and player.alive():
            time.sleep(0.05)
        exited = not player.alive()
        end = min(end, time.monotonic())
        player.stop()
    time.sleep(0.3)
    rec.close()
    with station.lock:
        served = [t for t in station.served if t >= back_at - 0.05]
    rejoin = served[0] - back_at if served else None

    gaps = [g for g in silences(rec.spans, drop_at, end) if g[0] >= drop_at - 0.05]
    lead = None
    for start, stop_, _ in gaps:
        if stop_ - start >= 0.3:
            # Sound ran out while the station was still down: that was the lead.
            if start - drop_at < drop - 0.3:
                lead = start - drop_at
            break
    if gaps and gaps[-1][2] and gaps[-1][1] - gaps[-1][0] >= 1.0:
        if exited or rejoin is None:
            return "gave up", lead, rejoin, "exited" if exited else "never came back"
        # Served again but still silent when the recording ended: a lower bound.
        return f"> {gaps[-1][1] - gaps[-1][0]:.1f}", lead, rejoin, "still silent at the end"
    longest = max((b - a for a, b, _ in gaps), default=0.0)
    if exited:
        note = "exited"
    return longest, lead, rejoin, note


# --- report ------------------------------------------------------------------------

def versions(names, builds):
    def first_line(argv, user=False):
        if user:
            argv = ["setpriv", f"--reuid={pb.BENCH_USER}", f"--regid={pb.BENCH_USER}",
                    "--clear-groups"] + argv
        try:
            out = subprocess.run(argv, capture_output=True, text=True, timeout=20,
                                 cwd="/tmp").stdout.strip()
            return out.splitlines()[0] if out else "?"
        except (OSError, subprocess.SubprocessError):
            return "?"
    out = {}
    if builds:
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True).stdout.strip()
        for path in sorted(builds):
            built = datetime.datetime.fromtimestamp(os.path.getmtime(path), datetime.timezone.utc)
            out["velmora"] = (f"velmora-play ({os.path.relpath(path, ROOT)}, built "
                              f"{built:%Y-%m-%d %H:%M} UTC from a working tree on {commit})")
    if "mpv" in names:
        text = subprocess.run(["mpv", "--version"], capture_output=True, text=True).stdout
        lav = next((l.strip() for l in text.splitlines() if "libavformat" in l), "")
        out["mpv"] = text.splitlines()[0].split(" Copyright")[0] + (f", {lav}" if lav else "")
    if "vlc" in names:
        out["vlc"] = first_line(["cvlc", "--version"], user=True)
    if "goodvibes" in names:
        out["goodvibes"] = first_line(["goodvibes", "--version"])
    return out


def cell(value):
    if isinstance(value, float):
        return f"{value:.1f}"
    return value


def report(drops, names, results, vers, settle, after, began, elapsed):
    lines = [f"| drop (s) | " + " | ".join(names) + " |", "|---" * (len(names) + 1) + "|"]
    for d in drops:
        row = [cell(results[(d, n)][0]) if (d, n) in results else "-" for n in names]
        lines.append(f"| {d:g} | " + " | ".join(row) + " |")
    leads = []
    for n in names:
        found = [results[(d, n)][1] for d in drops if (d, n) in results and results[(d, n)][1] is not None]
        leads.append(f"{statistics.median(found):.1f}" if found else "-")
    lines.append("| lead (s) | " + " | ".join(leads) + " |")
    silence = "\n".join(lines)

    lines = [f"| drop (s) | " + " | ".join(names) + " |", "|---" * (len(names) + 1) + "|"]
    for d in drops:
        row = []
        for n in names:
            r = results.get((d, n))
            row.append("-" if r is None or r[2] is None else f"{r[2]:.1f}")
        lines.append(f"| {d:g} | " + " | ".join(row) + " |")
    rejoin = "\n".join(lines)

    notes = [f"- {n} at {d:g} s: {results[(d, n)][3]}" for d in drops for n in names
             if (d, n) in results and results[(d, n)][3]]
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    text = [
        "# Longest silence when a live station's connection drops",
        "",
        f"Run {began:%Y-%m-%d %H:%M} UTC for {elapsed / 60:.0f} minutes on {platform.node()}: "
        f"{os.cpu_count()} cores ({cpu}), {platform.system()} {platform.release()}.",
        "",
        "Station: a 440 Hz tone as 128 kbit/s MP3, paced at 16000 B/s on the wall clock, 64 KiB "
        "burst to each new connection (about 4 s); a drop resets every connection (TCP RST) and "
        "resets new ones for D seconds. One run per cell: the player plays for "
        f"{settle:g} s after its first sound, then the drop; recorded until {after:g} s after "
        "the station is back (and past any lead). Silence = no sample above about -60 dBFS.",
        "",
        "Players:",
        *[f"- {k}: {v}" for k, v in vers.items()],
        "",
        "Reconnect settings: velmora-play as it is (velmora-N: `--keep-ahead N`); "
        f"mpv `--stream-lavf-o={MPV_RECONNECT}`; VLC `--http-reconnect`; "
        "Goodvibes has no setting (its own retry).",
        "",
        "Longest silence after the drop (s); \"gave up\": sound never came back and the player "
        "never asked the station again; \"> S\": served again, still silent when the recording "
        "ended. The lead "
        "row is the median time sound went on after the drop while the station was still down:",
        "",
        silence,
        "",
        "Served again, seconds after the station was back (the player's reconnect):",
        "",
        rejoin,
    ]
    if notes:
        text += ["", "Notes:", *notes]
    return "\n".join(text) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--drops", default=DROPS, help="drop lengths in seconds, comma separated")
    ap.add_argument("--players", default="velmora,velmora-10,velmora-30,mpv,vlc,goodvibes")
    ap.add_argument("--settle", type=float, default=10, help="seconds played before the drop")
    ap.add_argument("--after", type=float, default=15, help="seconds recorded after the station is back")
    ap.add_argument("--wait-build", type=float, default=1800,
                    help="seconds to wait for a fresh velmora-play")
    ap.add_argument("--out", help="write the report (Markdown) here too")
    ap.add_argument("--keep", action="store_true", help="keep the players' logs")
    args = ap.parse_args()
    drops = [float(d) for d in args.drops.split(",")]
    names = args.players.split(",")

    work = tempfile.mkdtemp(prefix="velmora-drop-bench-")
    os.chmod(work, 0o755)  # VLC runs as another user
    started, began = time.monotonic(), datetime.datetime.now(datetime.timezone.utc)
    station = pulse = desktop = None
    results, builds = {}, set()
    try:
        station = Station(make_programme(work))
        pulse = pb.Pulse()
        if "goodvibes" in names:
            desktop = Desktop(work)
        players = make_players(names, desktop)
        runs = [(d, p) for d in drops for p in random.sample(players, len(players))]
        deadline = time.monotonic() + args.wait_build
        while runs:
            d, player = runs.pop(0)
            if player.name.startswith("velmora"):
                path, fresh = velmora_play()
                if not fresh:
                    # Built by someone else, never here: the peers go first meanwhile.
                    if any(not p.name.startswith("velmora") for _, p in runs):
                        runs.append((d, player))
                    elif time.monotonic() < deadline:
                        print("waiting for a velmora-play newer than its source...", flush=True)
                        runs.insert(0, (d, player))
                        time.sleep(30)
                    else:
                        results[(d, player.name)] = ("not run", None, None, f"{path} stale")
                    continue
                builds.add(path)
            r = one_run(player, d, station, pulse, work, args.settle, args.after)
            results[(d, player.name)] = r
            fmt = lambda v: "-" if v is None else f"{v:.1f}"
            print(f"drop {d:4g} s  {player.name:11} silence {cell(r[0])}  lead {fmt(r[1])}"
                  f"  rejoined +{fmt(r[2])} s  {r[3]}", flush=True)
    except KeyboardInterrupt:
        print("interrupted: the table holds the runs so far", flush=True)
    finally:
        if desktop:
            desktop.close()
        if pulse:
            pulse.close()
        if station:
            station.close()
        if args.keep:
            print(f"logs kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    text = report(drops, names, results, versions(names, builds), args.settle, args.after, began,
                  time.monotonic() - started)
    print("\n" + text)
    if args.out:
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        with open(args.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
