#!/usr/bin/env python3
"""Velmora's main window beside Goodvibes (a GTK radio player), launched the
same way on the same machine in one run.

    bench/window_bench.py [--runs 5] [--play-seconds 10]

Starts the demo catalogue as ./run does (its streams, velmora-directory), a
private Xvfb, PulseAudio with a null sink and a D-Bus session, then for each
program, one launch after the other, each in a fresh home:
  - launch to window mapped: from the exec to the X server mapping the
    program's top-level window (MapNotify, watched through Xlib);
  - Velmora's own marks (VELMORA_TRACE_STARTUP): the first list painted
    (from its local files, after the first run: from the directory) and the
    directory's list painted;
  - resident and private memory (RSS, and USS = private clean + dirty from
    /proc/PID/smaps_rollup) idle with the window and its list on screen, and
    again after --play-seconds of playing the same demo stream.
Prints a table of medians and Velmora's ratios to Goodvibes. Run by hand,
never in CI: bench/install-peers.sh installs Goodvibes, ./run builds Velmora.
"""
import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")


# --- the X server: MapNotify of top-level windows, by WM_CLASS ----------------

class XMapWatcher:
    """Records when each top-level window is mapped, with its class name."""
    MAP_NOTIFY, SUBSTRUCTURE_NOTIFY_MASK = 19, 1 << 19

    class XClassHint(ctypes.Structure):
        _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]

    class XMapEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                    ("window", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]

    class XEvent(ctypes.Union):
        _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]

    def __init__(self, display):
        x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            sys.exit(f"cannot open display {display}")
        x.XSelectInput(self.dpy, x.XDefaultRootWindow(self.dpy), self.SUBSTRUCTURE_NOTIFY_MASK)
        self.maps = []  # (time, class name)
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def close(self):
        """Before the X server goes: Xlib ends the process when its server vanishes."""
        self.stopping = True
        self.thread.join()
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay(self.dpy)

    def _run(self):
        import select
        fd = self.x.XConnectionNumber(self.dpy)
        ev = self.XEvent()
        while not self.stopping:
            select.select([fd], [], [], 0.2)
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, ctypes.byref(ev))
                if ev.type != self.MAP_NOTIFY:
                    continue
                now = time.time()
                window = ctypes.cast(ctypes.byref(ev), ctypes.POINTER(self.XMapEvent)).contents.window
                hint = self.XClassHint()
                name = ""
                if self.x.XGetClassHint(self.dpy, window, ctypes.byref(hint)):
                    name = (hint.res_name or b"").decode(errors="replace")
                with self.lock:
                    self.maps.append((now, name))

    def first_map_after(self, start, names, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                for t, name in self.maps:
                    if t >= start and name in names:
                        return t - start
            time.sleep(0.005)
        return None


# --- services ------------------------------------------------------------------

def spawn(argv, env=None, **kw):
    return subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True, **kw)


def stop(proc):
    if proc and proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(proc.pid, signal.SIGKILL)


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                fields[parts[0][:-1]] = int(parts[1])
    return fields["Rss"] / 1024, (fields["Private_Clean"] + fields["Private_Dirty"]) / 1024


def start_display(work):
    fifo = os.path.join(work, "display")
    os.mkfifo(fifo)
    proc = subprocess.Popen(f"exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>{fifo}",
                            shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    with open(fifo) as f:
        return proc, ":" + f.readline().strip()


def start_pulse(work):
    sock = os.path.join(work, "pulse", "native")
    os.makedirs(os.path.dirname(sock))
    env = dict(os.environ, HOME=os.path.dirname(sock), XDG_RUNTIME_DIR=os.path.dirname(sock))
    proc = spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  f"--load=module-native-protocol-unix socket={sock} auth-anonymous=1",
                  "--load=module-null-sink sink_name=bench"], env=env)
    for _ in range(100):
        if os.path.exists(sock):
            break
        time.sleep(0.05)
    return proc, f"unix:{sock}"


def start_directory(work):
    streams_state = os.path.join(work, "streams")
    out = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "demo_streams.py"), "start",
                          streams_state], check=True, capture_output=True, text=True).stdout
    env = dict(line.split("=", 1) for line in out.split())
    db = os.path.join(work, "demo.db")
    directory = os.path.join(BUILD, "server", "velmora-directory")
    subprocess.run([directory, "demo", "--db", db, "--streams", env["STREAMS"], "--pages",
                    env["PAGES"]], check=True, capture_output=True)
    conf = os.path.join(work, "directory.ini")
    with open(conf, "w") as f:
        f.write("[service]\napi_keys = BenchKey0123456789abcdefghijk\n")
    log = open(os.path.join(work, "directory.out"), "w+")
    proc = subprocess.Popen([directory, "serve", "--db", db, "--listen", "127.0.0.1:0", "--config",
                             conf], stdout=log, stderr=subprocess.DEVNULL, start_new_session=True)
    port = None
    for _ in range(200):
        log.seek(0)
        text = log.read()
        if "listening on http://127.0.0.1:" in text:
            port = text.split("listening on http://127.0.0.1:")[1].split("/")[0].split()[0]
            break
        time.sleep(0.05)
    if not port:
        sys.exit("velmora-directory did not start")
    service = os.path.join(work, "service.conf")
    with open(service, "w") as f:
        f.write(f"[directory]\nbase_url=http://localhost:{port}/\n"
                "api_key=BenchKey0123456789abcdefghijk\n")
    return proc, streams_state, service, env["STREAMS"] + "/sunrise.mp3"


# --- the programs ----------------------------------------------------------------

def fresh_home(work, name):
    home = tempfile.mkdtemp(prefix=name + "-", dir=work)
    run = os.path.join(home, "run")
    os.makedirs(run, mode=0o700)
    return dict(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=run)


def run_velmora(base_env, work, watcher, service, play_seconds, home, shots=None):
    trace = os.path.join(home["HOME"], "trace")
    env = dict(base_env, **home, VELMORA_SERVICE_CONF=service, VELMORA_TRACE_STARTUP=trace)
    start = time.time()
    proc = spawn([os.path.join(BUILD, "src", "velmora")], env=env)
    mapped = watcher.first_map_after(start, {"velmora"})

    def marks():
        found = {}
        if os.path.exists(trace):
            for line in open(trace):
                ms, what = line.split()
                found[what] = int(ms) / 1000 - start
        return found
    end = time.time() + 30
    while "directory-list-painted" not in marks() and time.time() < end:
        time.sleep(0.02)
    time.sleep(2)
    idle = memory(proc.pid)
    # Into the table from the search field, and play the first station (Sunrise FM).
    subprocess.run(["xdotool", "search", "--classname", "^velmora$", "key", "ctrl+f", "Down",
                    "Return"], env=env, capture_output=True)
    time.sleep(play_seconds)
    playing = memory(proc.pid)
    shot(env, os.path.join(shots, "velmora.png") if shots else None)
    m = marks()
    stop(proc)
    return {"main": m.get("main"), "application": m.get("application"),
            "window shown": m.get("window-shown"), "mapped": mapped,
            "first list": m.get("first-list-painted"),
            "directory list": m.get("directory-list-painted"), "idle": idle, "playing": playing}


def shot(env, path):
    if path:
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                        "-video_size", "1280x800", "-i", env["DISPLAY"], "-frames:v", "1", path],
                       env=env, capture_output=True)


def run_goodvibes(base_env, work, watcher, stream, play_seconds, home, shots=None):
    env = dict(base_env, **home)
    start = time.time()
    proc = spawn(["goodvibes"], env=env)
    mapped = watcher.first_map_after(start, {"goodvibes", "io.gitlab.Goodvibes"})
    time.sleep(3)
    idle = memory(proc.pid)
    subprocess.run(["goodvibes-client", "play", stream], env=env, capture_output=True)
    time.sleep(play_seconds)
    playing = memory(proc.pid)
    shot(env, os.path.join(shots, "goodvibes.png") if shots else None)
    stop(proc)
    return {"main": None, "application": None, "window shown": None, "mapped": mapped,
            "first list": mapped, "directory list": None, "idle": idle,
            "playing": playing}


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--play-seconds", type=float, default=10)
    ap.add_argument("--shots", help="folder for a screenshot of each program playing")
    args = ap.parse_args()
    for tool in ("goodvibes", "goodvibes-client", "Xvfb", "xdotool", "dbus-daemon", "pulseaudio"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run bench/install-peers.sh")
    if not os.path.exists(os.path.join(BUILD, "src", "velmora")):
        sys.exit("build Velmora first: ./run (it builds build/release)")

    work = tempfile.mkdtemp(prefix="velmora-window-bench-")
    os.chmod(work, 0o755)  # Icecast runs as its own user
    procs, streams_state, watcher = [], None, None
    try:
        xvfb, display = start_display(work)
        procs.append(xvfb)
        pulse, pulse_server = start_pulse(work)
        procs.append(pulse)
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], capture_output=True, text=True, check=True)
        bus_address, bus_pid = bus.stdout.split()[:2]
        directory, streams_state, service, stream = start_directory(work)
        procs.append(directory)
        watcher = XMapWatcher(display)
        base = dict(os.environ, DISPLAY=display, PULSE_SERVER=pulse_server, PULSE_SINK="bench",
                    DBUS_SESSION_BUS_ADDRESS=bus_address, QT_QPA_PLATFORM="xcb",
                    GDK_BACKEND="x11")
        base.pop("WAYLAND_DISPLAY", None)
        results = {"velmora": [], "goodvibes": []}
        velmora_home = fresh_home(work, "velmora")  # the first launch fills the local files
        for i in range(args.runs):
            # Alternate, so machine load drifts over both alike.
            results["velmora"].append(
                run_velmora(base, work, watcher, service, args.play_seconds, velmora_home,
                            args.shots))
            results["goodvibes"].append(
                run_goodvibes(base, work, watcher, stream, args.play_seconds,
                              fresh_home(work, "goodvibes"), args.shots))
            print(f"run {i + 1}/{args.runs} done", file=sys.stderr)
        os.kill(int(bus_pid), signal.SIGTERM)
    finally:
        if watcher:
            watcher.close()
        for p in procs:
            stop(p)
        if streams_state:
            subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "demo_streams.py"), "stop",
                            streams_state], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)

    def row(name):
        r = results[name]
        ms = lambda key: median([x[key] for x in r])
        mem = lambda key, i: median([x[key][i] for x in r])
        return [ms("main"), ms("application"), ms("window shown"), ms("mapped"), ms("first list"),
                ms("directory list"), mem("idle", 0),
                mem("idle", 1), mem("playing", 0), mem("playing", 1)]
    heads = ["main() entered s", "application made s", "window shown s", "window mapped s",
             "first list s", "directory list s", "idle RSS MB", "idle USS MB",
             "playing RSS MB", "playing USS MB"]
    v, g = row("velmora"), row("goodvibes")
    fmt = lambda x, unit: "-" if x is None else (f"{x:.3f}" if unit == "s" else f"{x:.1f}")
    print(f"{'':24}{'velmora':>10}{'goodvibes':>11}{'ratio':>8}")
    for head, a, b in zip(heads, v, g):
        unit = "s" if head.endswith(" s") else "MB"
        ratio = f"{a / b:.2f}" if a is not None and b else "-"
        print(f"{head:24}{fmt(a, unit):>10}{fmt(b, unit):>11}{ratio:>8}")
    print(f"(medians of {args.runs} launches; Velmora's first launch had no local files yet)")


if __name__ == "__main__":
    main()
