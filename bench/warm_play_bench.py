#!/usr/bin/env python3
"""Warm play-to-first-sound: Velmora's window against other players that are
already running and idle, on the same local live streams.

    dbus-run-session -- bench/warm_play_bench.py [--runs 11] [--formats mp3,aac,ogg,opus,hls]
                                                 [--players velmora,mpv,vlc,goodvibes]

Starts the test streams (Icecast + HLS), a private PulseAudio with a null sink,
Xvfb with a tray host and a local velmora-directory, then starts every player
once and leaves it idle. For each format, round after round, each player in a
shuffled order is asked to play the stream the way a listener's desktop asks it:
  - Velmora: MPRIS OpenUri on an open session bus connection,
  - mpv: loadfile over its JSON IPC socket,
  - VLC: add on its rc interface,
  - Goodvibes: goodvibes-client play,
and the time from just before the request to the first audible sample recorded
at the sink is noted; then the player is told to stop and the sink must fall
silent before the next request. With every request a bare socket asks the
same server for the same stream at the same moment, and its time to the first
audio byte is noted too: the "source" column, the floor no player can go
below. Taken off request by request, it leaves each player's own share ("after
the source's first byte"); Icecast answers an Ogg listener only at the source's
next page, up to a second away, so subtracting medians of separate samples
would mostly measure that wait's spread.
Every request waits a random part of a second first: Icecast serves a new
listener on its own 200-300 ms timers and an Ogg source sends a page a second,
so requests in a fixed rhythm would lock onto one phase of those and favour
whichever player's rhythm happens to fit.
Private memory (USS: Private_Clean + Private_Dirty of /proc/PID/smaps_rollup,
over the player's process tree) is read twice a second over a few seconds of
playing each format, and the highest reading kept: a library's clean pages
count as private only while no other process maps them, and a linker at work
elsewhere on the machine maps Qt's for a moment.
Prints a table of medians and Velmora's ratios to the best peer. Run by hand,
never in CI: bench/install-peers.sh installs the peers and the user VLC runs
as; it uses the Release build in build/release and builds nothing.
"""
import argparse
import json
import os
import random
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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import player_bench as pb  # noqa: E402  (Pulse, first_body_byte, random_phase, ...)
import window_bench as wb  # noqa: E402  (start_display, fresh_home, spawn, stop)

BUILD = os.path.join(ROOT, "build", "release")
MPRIS = "org.mpris.MediaPlayer2.velmora"
QUIET_FOR = 0.4  # seconds of silence that mean a player has really stopped


class Sink:
    """Records the sink's monitor for the whole run: when sound last played,
    and the first audible sample after the moment it is armed."""

    def __init__(self, pulse):
        self.proc = subprocess.Popen(
            ["parec", "-d", "test.monitor", "--raw", "--format=s16le", f"--rate={pb.RATE}",
             f"--channels={pb.CHANNELS}", "--latency-msec=5"],
            env=dict(os.environ, **pulse.env), stdout=subprocess.PIPE, bufsize=0)
        self.last_loud = 0.0
        self.armed_at, self.at = None, None
        threading.Thread(target=self._read, daemon=True).start()
        time.sleep(0.3)

    def _read(self):
        while chunk := self.proc.stdout.read(1764):
            now = time.monotonic()
            samples = array("h", chunk[:len(chunk) & ~1])
            if max(samples) <= pb.SILENCE and -min(samples) <= pb.SILENCE:
                continue
            self.last_loud = now
            if self.armed_at is not None and self.at is None:
                i = next(i for i, s in enumerate(samples) if abs(s) > pb.SILENCE)
                # The sample arrived before the rest of its chunk.
                self.at = now - (len(samples) - i) / pb.CHANNELS / pb.RATE

    def arm(self):
        self.at, self.armed_at = None, time.monotonic()

    def wait_sound(self, timeout):
        end = self.armed_at + timeout
        while self.at is None and time.monotonic() < end:
            time.sleep(0.003)
        self.armed_at, at = None, self.at
        return at

    def wait_silence(self, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() - self.last_loud < QUIET_FOR and time.monotonic() < end:
            time.sleep(0.02)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def uss_mb(pid):
    total = 0
    for p in [pid] + pb.children(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(("Private_Clean:", "Private_Dirty:")):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1024


def drain(sock):
    """Reads and drops what a player or the bus sends, so it never waits on us."""
    threading.Thread(target=lambda: [None for _ in iter(lambda: sock.recv(65536), b"")],
                     daemon=True).start()


def wait_for(what, ok, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if ok():
            return
        time.sleep(0.1)
    raise RuntimeError(f"{what} did not come up in {timeout} s")


# --- the players: started once, then asked to play and stop ----------------------

class SessionBus:
    """One open connection to the session bus, as a desktop's media keys or
    applet keep one: a request is then a single message, not a dbus-send
    process that must start, authenticate and say Hello first."""

    def __init__(self):
        address = dict(kv.split("=", 1) for kv in
                       os.environ["DBUS_SESSION_BUS_ADDRESS"].split(";")[0][len("unix:"):].split(","))
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(address["path"] if "path" in address else "\0" + address["abstract"])
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        if not self.sock.recv(4096).startswith(b"OK"):
            raise RuntimeError("the session bus refused us")
        self.sock.sendall(b"BEGIN\r\n")
        self.serial = 0
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")
        drain(self.sock)

    @staticmethod
    def _pad(buf, n):
        buf += b"\0" * (-len(buf) % n)

    def _string(self, buf, value, code="s"):
        data = value.encode()
        if code == "g":
            buf += bytes([len(data)]) + data + b"\0"
        else:
            self._pad(buf, 4)
            buf += struct.pack("<I", len(data)) + data + b"\0"

    def call(self, dest, path, interface, member, *strings):
        body = bytearray()
        for value in strings:
            self._string(body, value)
        self.serial += 1
        fields = [(1, "o", path), (2, "s", interface), (3, "s", member), (6, "s", dest)]
        if strings:
            fields.append((8, "g", "s" * len(strings)))
        msg = bytearray(struct.pack("<cBBBIII", b"l", 1, 0, 1, len(body), self.serial, 0))
        for code, kind, value in fields:
            self._pad(msg, 8)
            msg += bytes([code, 1]) + kind.encode() + b"\0"
            self._string(msg, value, kind)
        msg[12:16] = struct.pack("<I", len(msg) - 16)
        self._pad(msg, 8)
        self.sock.sendall(bytes(msg + body))


class Velmora:
    def __init__(self, env, work, service):
        self.env = dict(env, **wb.fresh_home(work, "velmora"), VELMORA_SERVICE_CONF=service)
        self.proc = wb.spawn([os.path.join(BUILD, "src", "velmora")], env=self.env)
        wait_for("Velmora's MPRIS name", lambda: b"true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{MPRIS}"],
            env=self.env, capture_output=True).stdout)
        time.sleep(3)  # past the directory's first answer: idle, as a listener finds it
        self.bus = SessionBus()

    def call(self, method, *args):
        self.bus.call(MPRIS, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", method, *args)

    def play(self, url):
        self.call("OpenUri", url)

    def stop(self):
        self.call("Stop")


class Mpv:
    def __init__(self, env, work, service):
        path = os.path.join(work, "mpv.sock")
        self.proc = wb.spawn(["mpv", "--idle=yes", f"--input-ipc-server={path}", "--no-video",
                              "--ao=pulse", "--no-config", "--really-quiet"], env=env)
        wait_for("mpv's IPC socket", lambda: os.path.exists(path))
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        drain(self.sock)  # mpv writes its events to every client

    def send(self, *command):
        self.sock.sendall(json.dumps({"command": list(command)}).encode() + b"\n")

    def play(self, url):
        self.send("loadfile", url)

    def stop(self):
        self.send("stop")


class Vlc:
    def __init__(self, env, work, service):
        home = os.path.join(work, "vlc-home")
        os.makedirs(home)
        shutil.chown(home, pb.BENCH_USER, pb.BENCH_USER)
        self.proc = subprocess.Popen(
            ["setpriv", f"--reuid={pb.BENCH_USER}", f"--regid={pb.BENCH_USER}", "--clear-groups",
             "cvlc", "-I", "rc", "--rc-fake-tty", "--aout", "pulse", "--no-video"],
            env=dict(env, HOME=home, XDG_RUNTIME_DIR=home), stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(3)
        if self.proc.poll() is not None:
            raise RuntimeError("VLC exited at start")

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def play(self, url):
        self.send(f"add {url}")

    def stop(self):
        self.send("stop")
        self.send("clear")


class Goodvibes:
    def __init__(self, env, work, service):
        self.env = dict(env, **wb.fresh_home(work, "goodvibes"))
        self.proc = wb.spawn(["goodvibes"], env=self.env)
        wait_for("Goodvibes", lambda: subprocess.run(["goodvibes-client", "is-running"],
                                                     env=self.env, capture_output=True).returncode == 0)
        time.sleep(2)

    def play(self, url):
        subprocess.run(["goodvibes-client", "play", url], env=self.env, capture_output=True)

    def stop(self):
        subprocess.run(["goodvibes-client", "stop"], env=self.env, capture_output=True)


PLAYERS = {"velmora": Velmora, "mpv": Mpv, "vlc": Vlc, "goodvibes": Goodvibes}


# --- the set-up around them ----------------------------------------------------------

def start_directory(work, streams, pages):
    """A local velmora-directory with the demo catalogue, so Velmora starts as it
    would for a listener; its stations' streams are never played here."""
    db, conf = os.path.join(work, "demo.db"), os.path.join(work, "directory.ini")
    directory = os.path.join(BUILD, "server", "velmora-directory")
    subprocess.run([directory, "demo", "--db", db, "--streams", streams, "--pages", pages],
                   check=True, capture_output=True)
    with open(conf, "w") as f:
        f.write("[service]\napi_keys = BenchKey0123456789abcdefghijk\n")
    log = os.path.join(work, "directory.out")
    proc = subprocess.Popen([directory, "serve", "--db", db, "--listen", "127.0.0.1:0", "--config",
                             conf], stdout=open(log, "w"), stderr=subprocess.DEVNULL,
                            start_new_session=True)
    marker = "listening on http://127.0.0.1:"
    wait_for("velmora-directory", lambda: marker in open(log).read(), 10)
    port = open(log).read().split(marker)[1].split("/")[0].split()[0]
    service = os.path.join(work, "service.conf")
    with open(service, "w") as f:
        f.write(f"[directory]\nbase_url=http://localhost:{port}/\n"
                "api_key=BenchKey0123456789abcdefghijk\n")
    return proc, service


def request(player, url, sink, timeout=10.0):
    """Seconds from just before the play request to the first audible sample,
    to the first audio byte at a bare socket opened at the same moment, and
    until the request itself returned."""
    sink.wait_silence()
    pb.random_phase()
    source = []

    def bare_socket():
        t0 = time.monotonic()
        try:
            t, _ = pb.first_body_byte(url)
        except OSError:
            t = None
        source.append(None if t is None else t0 + t)
    probe = threading.Thread(target=bare_socket)
    sink.arm()
    start = time.monotonic()
    probe.start()
    player.play(url)
    sent = time.monotonic() - start
    at = sink.wait_sound(timeout)
    player.stop()
    probe.join()
    rel = lambda t: None if t is None else t - start
    return rel(at), rel(source[0]), sent


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--formats", default="mp3,aac,ogg,opus,hls")
    ap.add_argument("--players", default=",".join(PLAYERS))
    ap.add_argument("--play-seconds", type=float, default=5, help="playing before USS is read")
    args = ap.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run it on a session bus: dbus-run-session -- bench/warm_play_bench.py")
    if not os.path.exists(os.path.join(BUILD, "src", "velmora")):
        sys.exit("build Velmora first: ./run (it builds build/release)")
    formats = args.formats.split(",")

    work = tempfile.mkdtemp(prefix="velmora-warm-bench-")
    os.chmod(work, 0o755)  # Icecast and VLC run as their own users
    state = os.path.join(work, "streams")
    os.makedirs(state)
    procs, players, pulse, sink, started = [], {}, None, None, False
    try:
        pb.velmora_services.start(state)
        started = True
        senv = dict(l.strip().split("=", 1) for l in open(os.path.join(state, "services.env")) if "=" in l)
        urls = {"mp3": senv["STREAM_SINE_MP3"], "aac": senv["STREAM_SINE_AAC"],
                "ogg": senv["STREAM_SINE_OGG"], "opus": senv["STREAM_SINE_OPUS"], "hls": senv["HLS_URL"]}
        pulse = pb.Pulse()
        xvfb, display = wb.start_display(work)
        procs.append(xvfb)
        env = dict(os.environ, **pulse.env, DISPLAY=display, QT_QPA_PLATFORM="xcb", GDK_BACKEND="x11",
                   QTWEBENGINE_DISABLE_SANDBOX="1")
        env.pop("WAYLAND_DISPLAY", None)
        procs.append(wb.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                               "request", "--height", "24", "--SetDockType", "true"], env=env))
        directory, service = start_directory(work, senv["ICECAST_URL"], senv["HTTP_URL"])
        procs.append(directory)
        sink = Sink(pulse)
        for name in args.players.split(","):
            try:
                players[name] = PLAYERS[name](env, work, service)
                print(f"{name} is up and idle", flush=True)
            except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
                print(f"{name} left out: {e}", flush=True)

        samples = {(f, n): [] for f in formats for n in players}  # (sound, source, sent)
        uss = {}
        for fmt in formats:
            for _ in range(args.runs):
                # Shuffled each round, so drifting machine load falls on every player alike.
                for name in random.sample(list(players), len(players)):
                    samples[(fmt, name)].append(request(players[name], urls[fmt], sink))
            for name, player in players.items():
                sink.wait_silence()
                player.play(urls[fmt])
                readings = [uss_mb(player.proc.pid) for _ in range(int(args.play_seconds * 2))
                            if not time.sleep(0.5)]
                uss[(fmt, name)] = max(readings)
                player.stop()
            print(fmt, "  ".join(f"{n} {fmt_ms(med(s[0] for s in samples[(fmt, n)]))}" for n in players),
                  flush=True)
    finally:
        for name, player in players.items():
            wb.stop(player.proc)
        if sink:
            sink.close()
        for p in procs:
            wb.stop(p)
        if pulse:
            pulse.close()
        if started:
            pb.velmora_services.stop(state)
        shutil.rmtree(work, ignore_errors=True)
    report(formats, list(players), samples, uss, args.runs)


def med(values):
    ok = [v for v in values if v is not None]
    return statistics.median(ok) if ok else None


def fmt_ms(s):
    return "-" if s is None else f"{1000 * s:.0f}"


def ratio(mine, peers):
    best = min((p for p in peers if p is not None), default=None)
    return "-" if mine is None or not best or best <= 0 else f"{mine / best:.2f}"


def report(formats, names, samples, uss, runs):
    peers = [n for n in names if n != "velmora"]
    print(f"\nWarm play to first sound, median of {runs} requests (ms). In brackets: after the source's"
          " first byte (each request's time less its bare socket's). n: requests heard within 10 s.")
    print("| format | source | " + " | ".join(names) + " | velmora / best peer | after first byte |")
    print("|---" * (len(names) + 4) + "|")
    for fmt in formats:
        src = med(s[1] for n in names for s in samples[(fmt, n)])
        total = {n: med(s[0] for s in samples[(fmt, n)]) for n in names}
        after = {n: med(s[0] - s[1] for s in samples[(fmt, n)] if None not in s[:2]) for n in names}
        cells = [f"{fmt_ms(total[n])} ({fmt_ms(after[n])}) n={sum(s[0] is not None for s in samples[(fmt, n)])}"
                 for n in names]
        print(f"| {fmt} | {fmt_ms(src)} | " + " | ".join(cells) +
              f" | {ratio(total.get('velmora'), [total[p] for p in peers])}"
              f" | {ratio(after.get('velmora'), [after[p] for p in peers])} |")
    print("\nThe request itself, until it returned (ms, median over all formats): " +
          ", ".join(f"{n} {fmt_ms(med(s[2] for f in formats for s in samples[(f, n)]))}" for n in names))
    print("\nPrivate memory after a few seconds of playing, USS (MB)")
    print("| format | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for fmt in formats:
        print(f"| {fmt} | " + " | ".join(f"{uss[(fmt, n)]:.1f}" for n in names) + " |")


if __name__ == "__main__":
    main()
