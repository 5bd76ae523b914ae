#!/usr/bin/env python3
"""Velmora's player against other players on the same local live streams.

    bench/player_bench.py [--runs 7] [--cpu-seconds 30] [--formats mp3,aac,...]

Starts the test streams (Icecast + HLS) and a private PulseAudio with a null
sink, then for every format and player, one after the other in this run:
  - time from process start to the first audible sample recorded at the sink
    (median of --runs launches),
  - CPU % of one core over --cpu-seconds of playback,
  - peak RSS.
Every launch waits a random part of a second first: Icecast serves a new
listener on its own 200-300 ms timers and an Ogg source sends a page a second,
so launches in a fixed rhythm would lock onto one phase of those and favour
whichever player's rhythm happens to fit. The "source" row is the same
measurement with a bare socket: when the server's first audio byte arrives,
the floor no player can go below. The "decode only" row is decode_floor.cpp:
this system's FFmpeg opening, decoding and converting the stream with no
sound output, the least CPU and memory any FFmpeg-based player can take.
Prints a table and the ratios against the best peer. Run by hand, never in CI:
bench/install-peers.sh installs the peers, ./run or ./test builds Velmora
(the Release build in build/release is used when present).
"""
import argparse
import os
import random
import re
import socket
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "services"))
import velmora_services  # noqa: E402

RATE, CHANNELS = 44100, 2
SILENCE = 33  # about -60 dBFS
BENCH_USER = "velmora-bench"


def velmora_play():
    for build in ("build/release", "build/test"):
        path = os.path.join(ROOT, build, "tools", "velmora-play")
        if os.path.exists(path):
            return path
    sys.exit("build velmora-play first (./run or ./test)")


def players():
    return {
        "velmora": lambda url: [velmora_play(), url],
        "mpv": lambda url: ["mpv", "--no-video", "--really-quiet", "--ao=pulse", "--no-config", url],
        "ffplay": lambda url: ["ffplay", "-nodisp", "-loglevel", "quiet", url],
        "vlc": lambda url: ["setpriv", f"--reuid={BENCH_USER}", f"--regid={BENCH_USER}", "--clear-groups",
                            "cvlc", "--intf", "dummy", "--aout", "pulse", "--no-video", "--quiet", url],
        "gst-play": lambda url: ["gst-play-1.0", "--no-interactive", "-q", url],
    }


class Pulse:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-bench-pulse-")
        os.chmod(self.dir, 0o755)  # VLC runs as another user
        env = dict(os.environ, HOME=self.dir, XDG_RUNTIME_DIR=self.dir)
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             f"--load=module-native-protocol-unix socket={self.dir}/native auth-anonymous=1",
             f"--load=module-null-sink sink_name=test rate={RATE} channels={CHANNELS}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(f"{self.dir}/native"):
                break
            time.sleep(0.02)
        os.chmod(f"{self.dir}/native", 0o777)
        self.env = {"PULSE_SERVER": f"unix:{self.dir}/native", "PULSE_SINK": "test",
                    "SDL_AUDIODRIVER": "pulseaudio"}
        # An idle null sink starts a new stream over a second late; a silent
        # low-latency stream keeps it running, so only the player is measured.
        self.keepalive = subprocess.Popen(
            ["pacat", "--raw", "--format=s16le", f"--rate={RATE}", f"--channels={CHANNELS}",
             "--latency-msec=10", "/dev/zero"], env=dict(os.environ, **self.env))
        time.sleep(2)

    def close(self):
        self.keepalive.terminate()
        self.keepalive.wait()
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class FirstSound:
    """Records the sink's monitor and notes when the first audible sample arrived."""

    def __init__(self, pulse):
        self.proc = subprocess.Popen(
            ["parec", "-d", "test.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             f"--channels={CHANNELS}", "--latency-msec=5"],
            env=dict(os.environ, **pulse.env), stdout=subprocess.PIPE, bufsize=0)
        self.at = None
        self.armed = threading.Event()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()
        time.sleep(0.3)

    def read(self):
        frame = 2 * CHANNELS
        while True:
            chunk = self.proc.stdout.read(1764)
            if not chunk:
                return
            now = time.monotonic()
            if self.at is not None or not self.armed.is_set():
                continue
            samples = memoryview(chunk).cast("h")
            for i, s in enumerate(samples):
                if abs(s) > SILENCE:
                    # The sample arrived before the rest of its chunk.
                    self.at = now - (len(samples) - i) / CHANNELS / RATE
                    break
            del samples

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def cpu_seconds(pid):
    total = 0.0
    for p in [pid] + children(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def children(pid):
    out = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                kids = [int(k) for k in f.read().split()]
            for k in kids:
                out += [k] + children(k)
    except FileNotFoundError:
        pass
    return out


def peak_rss_mb(pid):
    peak = 0
    for p in [pid] + children(pid):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak += int(line.split()[1])
        except FileNotFoundError:
            pass
    return peak / 1024


def launch(cmd, pulse):
    return subprocess.Popen(cmd, env=dict(os.environ, **pulse.env), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=5)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


def first_body_byte(url, timeout=5.0):
    """Seconds from connecting until the first byte of the body arrives."""
    m = re.match(r"http://([^:/]+):(\d+)(/.*)", url)
    host, port, path = m.group(1), int(m.group(2)), m.group(3)
    start = time.monotonic()
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.0\r\nHost: {host}\r\n\r\n".encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return None, data
            data += chunk
            head = data.find(b"\r\n\r\n")
            if head >= 0 and len(data) > head + 4:
                if not path.endswith(".m3u8"):
                    return time.monotonic() - start, None
                # A playlist: the first audio byte is in its first segment.
                while chunk:
                    chunk = s.recv(65536)
                    data += chunk
                body = data[head + 4:].decode()
                segment = next(l for l in body.splitlines() if l and not l.startswith("#"))
                base = url.rsplit("/", 1)[0]
                more, _ = first_body_byte(f"{base}/{segment}", timeout)
                return time.monotonic() - start if more is not None else None, None


def random_phase():
    """Waits a random part of a second, so launches do not lock onto the server's timers."""
    time.sleep(random.uniform(0, 1.0))


def source_floor(url, runs):
    times = []
    for _ in range(runs):
        random_phase()
        t, _ = first_body_byte(url)
        if t is not None:
            times.append(t)
    return statistics.median(times) if times else None


def build_decode_floor(folder):
    out = os.path.join(folder, "decode_floor")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libavformat", "libavcodec",
                            "libavutil", "libswresample"], check=True, capture_output=True,
                           text=True).stdout.split()
    subprocess.run(["g++", "-std=c++20", "-O2", os.path.join(ROOT, "bench", "decode_floor.cpp"),
                    "-o", out, *flags], check=True)
    return out


def time_to_first_sound(cmd, pulse, timeout=15.0):
    random_phase()
    rec = FirstSound(pulse)
    rec.armed.set()
    start = time.monotonic()
    proc = launch(cmd, pulse)
    while rec.at is None and time.monotonic() - start < timeout and proc.poll() is None:
        time.sleep(0.005)
    stop(proc)
    rec.close()
    time.sleep(0.3)
    return None if rec.at is None else rec.at - start


def steady_state(cmd, pulse, seconds):
    proc = launch(cmd, pulse)
    time.sleep(3)  # past start-up
    before = cpu_seconds(proc.pid)
    time.sleep(seconds)
    used = cpu_seconds(proc.pid) - before
    rss = peak_rss_mb(proc.pid)
    alive = proc.poll() is None
    stop(proc)
    return (100.0 * used / seconds if alive else None), rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--cpu-seconds", type=float, default=30)
    ap.add_argument("--formats", default="mp3,aac,ogg,opus,hls")
    ap.add_argument("--players", default=",".join(players()))
    args = ap.parse_args()

    state = tempfile.mkdtemp(prefix="velmora-bench-streams-")
    velmora_services.start(state)
    env = dict(line.strip().split("=", 1) for line in open(os.path.join(state, "services.env")) if "=" in line)
    urls = {"mp3": env["STREAM_SINE_MP3"], "aac": env["STREAM_SINE_AAC"], "ogg": env["STREAM_SINE_OGG"],
            "opus": env["STREAM_SINE_OPUS"], "flac": env["STREAM_SINE_FLAC_OGG"], "hls": env["HLS_URL"]}
    decode_floor = build_decode_floor(state)
    pulse = Pulse()
    table = {}
    floors = {}
    decode_only = {}
    try:
        for fmt in args.formats.split(","):
            floor = source_floor(urls[fmt], max(args.runs, 15))
            floors[fmt] = floor
            print(f"{fmt:5} source    first audio byte {floor if floor is None else round(floor, 3)} s", flush=True)
            cpu, rss = steady_state([decode_floor, urls[fmt]], pulse, args.cpu_seconds)
            decode_only[fmt] = (cpu, rss)
            print(f"{fmt:5} decode only  cpu {cpu if cpu is None else round(cpu, 2)} %  rss {rss:.1f} MB", flush=True)
            for name in args.players.split(","):
                cmd = players()[name](urls[fmt])
                times = [time_to_first_sound(cmd, pulse) for _ in range(args.runs)]
                ok = [t for t in times if t is not None]
                cpu, rss = steady_state(cmd, pulse, args.cpu_seconds)
                table[(fmt, name)] = (statistics.median(ok) if ok else None, len(ok), cpu, rss)
                t, n, c, r = table[(fmt, name)]
                print(f"{fmt:5} {name:9} first sound {t if t is None else round(t, 3)} s ({n}/{args.runs})"
                      f"  cpu {c if c is None else round(c, 2)} %  rss {r:.1f} MB", flush=True)
    finally:
        pulse.close()
        velmora_services.stop(state)
        shutil.rmtree(state, ignore_errors=True)

    print("\n| format | player | first sound, median (s) | after the source's first byte (s) | CPU % of a core | peak RSS (MB) |")
    print("|---|---|---|---|---|---|")
    for fmt, floor in floors.items():
        print(f"| {fmt} | (source) | {'-' if floor is None else f'{floor:.3f}'} | | | |")
        c, r = decode_only[fmt]
        print(f"| {fmt} | (decode only) | | | {'-' if c is None else f'{c:.2f}'} | {r:.1f} |")
        for (f, name), (t, n, c, r) in table.items():
            if f != fmt:
                continue
            over = '-' if t is None or floor is None else f'{t - floor:.3f}'
            print(f"| {fmt} | {name} | {'-' if t is None else f'{t:.3f}'} | {over} | {'-' if c is None else f'{c:.2f}'} | {r:.1f} |")
    print("\nVelmora against the best peer (below 1.0 is better):")
    for fmt in args.formats.split(","):
        mine = table.get((fmt, "velmora"))
        peers = [v for (f, n), v in table.items() if f == fmt and n != "velmora"]
        if not mine or not peers:
            continue
        best_t = min((p[0] for p in peers if p[0] is not None), default=None)
        best_c = min((p[2] for p in peers if p[2] is not None), default=None)
        best_r = min(p[3] for p in peers)
        ratio = lambda a, b: "-" if a is None or not b else f"{a / b:.2f}"
        print(f"  {fmt}: first sound {ratio(mine[0], best_t)}, CPU {ratio(mine[2], best_c)}, RSS {ratio(mine[3], best_r)}")


if __name__ == "__main__":
    main()
