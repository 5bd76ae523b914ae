#!/usr/bin/env python3
"""Live streams on loopback: Icecast fed by ffmpeg, and a static HTTP server
with the content types players expect. Shared by the test services
(tests/services/velmora_services.py) and the demo streams ./run starts
(scripts/demo_streams.py).

    localstreams.py feed CMD...       # runs a feeder, restarting it when it dies
    localstreams.py http ROOT PORT    # serves ROOT on 127.0.0.1:PORT

Every process started is recorded in STATE/pids and stop(STATE) stops exactly
those.
"""
import base64
import http.server
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request

CONTENT_TYPES = {
    ".m3u8": "application/vnd.apple.mpegurl",
    ".ts": "video/mp2t",
    ".aac": "audio/aac",
    ".pls": "audio/x-scpls",
    ".m3u": "audio/x-mpegurl",
    ".asx": "video/x-ms-asf",
    ".html": "text/html; charset=utf-8",
}
START_TIMEOUT = 30.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]



def feeder():
    return [sys.executable, os.path.abspath(__file__), "feed",
            "ffmpeg", "-nostdin", "-loglevel", "warning"]


def spawn(state, name, argv, **kw):
    log = open(os.path.join(state, name + ".log"), "ab")
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True, **kw)
    with open(os.path.join(state, "pids"), "a") as f:
        f.write(f"{proc.pid} {name}\n")
    return proc


def feed(argv):
    """Keeps one feeder running, as a station's encoder reconnects after a drop.

    A feeder that dies mid-run (Icecast dropping a source that fell behind on a
    saturated machine) would otherwise take its mount away from every later test.
    """
    child = None

    def finish(*_):
        if child and child.poll() is None:
            child.terminate()
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)
    while True:
        started = time.monotonic()
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL)
        code = child.wait()
        print(f"localstreams: feeder exited with {code} after "
              f"{time.monotonic() - started:.1f} s; restarting", flush=True)
        time.sleep(0.2)



def wait_until(what, ok, procs):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        for p in procs:
            if p.poll() is not None:
                raise RuntimeError(f"{what}: process {p.args[0]} exited with {p.returncode}")
        if ok():
            return
        time.sleep(0.1)
    raise RuntimeError(f"{what}: not ready after {START_TIMEOUT:.0f} s")


def answers(url):
    try:
        with urllib.request.urlopen(url, timeout=2) as r:
            r.read(1)
            return r.status == 200
    except Exception:
        return False


def set_title(port, password, mount, song):
    """Sets what a mount says it plays now, as a station's encoder does (MP3
    and AAC mounts; Icecast takes no such update for Ogg). True if it took."""
    query = urllib.parse.urlencode({"mount": "/" + mount, "mode": "updinfo", "song": song})
    request = urllib.request.Request(f"http://127.0.0.1:{port}/admin/metadata?{query}")
    token = base64.b64encode(f"admin:{password}".encode()).decode()
    request.add_header("Authorization", "Basic " + token)
    try:
        with urllib.request.urlopen(request, timeout=5) as r:
            return b"successful" in r.read()
    except Exception:
        return False


def icecast_config(state, port, password):
    logdir = os.path.join(state, "icecast-log")
    os.makedirs(logdir, exist_ok=True)
    owner = ""
    if os.geteuid() == 0:
        # Icecast refuses to run as root; it drops to the package's own user.
        shutil.chown(logdir, "icecast2", "icecast")
        owner = ("<security><changeowner><user>icecast2</user><group>icecast</group>"
                 "</changeowner></security>")
    return f"""<icecast>
  <limits><clients>200</clients><sources>20</sources><burst-size>65536</burst-size></limits>
  <authentication>
    <source-password>{password}</source-password>
    <admin-user>admin</admin-user><admin-password>{password}</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>{port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>{logdir}</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  {owner}
</icecast>
"""



class Handler(http.server.SimpleHTTPRequestHandler):
    def guess_type(self, path):
        ext = os.path.splitext(path)[1].lower()
        return CONTENT_TYPES.get(ext) or super().guess_type(path)

    def log_message(self, *args):
        pass


def serve_http(root, port):
    """Runs in a child process: a static server with the content types players expect."""
    os.chdir(root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.serve_forever()



def stop(state):
    pids = os.path.join(state, "pids")
    if not os.path.exists(pids):
        return
    entries = []
    with open(pids) as f:
        for line in f:
            pid, name = line.split(maxsplit=1)
            entries.append((int(pid), name.strip()))
    # Feeders first, so Icecast does not log them as lost sources.
    # Each service leads its own process group: a feeder's ffmpeg goes with it.
    for pid, _ in reversed(entries):
        try:
            os.killpg(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 5
    for pid, _ in entries:
        while time.monotonic() < deadline and alive(pid):
            time.sleep(0.05)
        if alive(pid):
            os.killpg(pid, signal.SIGKILL)
    os.remove(pids)


def alive(pid):
    try:
        # Reap it if it is our child; otherwise just probe it.
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return False
    except ChildProcessError:
        pass
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat") as f:
        return f.read().split()[2] != "Z"


def start_icecast(state):
    """Starts Icecast on a free port; returns (port, source password, procs)."""
    os.makedirs(state, exist_ok=True)
    os.chmod(state, 0o755)  # Icecast runs as its own user and logs in here
    if os.path.exists(os.path.join(state, "pids")):
        stop(state)
    port = free_port()
    password = secrets.token_hex(12)
    conf = os.path.join(state, "icecast.xml")
    with open(conf, "w") as f:
        f.write(icecast_config(state, port, password))
    icecast = shutil.which("icecast2") or "/usr/bin/icecast2"
    procs = [spawn(state, "icecast", [icecast, "-c", conf])]
    wait_until("icecast", lambda: answers(f"http://127.0.0.1:{port}/status-json.xsl"), procs)
    return port, password, procs


def feed_mount(state, procs, port, password, mount, source, codec, muxer, ctype):
    """One Icecast mount fed live by ffmpeg from `source` (input arguments)."""
    procs.append(spawn(state, "feed-" + mount, [
        *feeder(), *source, *codec,
        # Icecast serves a new listener when its source next sends: send often.
        "-content_type", ctype, "-flush_packets", "1", "-f", muxer,
        f"icecast://source:{password}@127.0.0.1:{port}/{mount}"]))


def feed_hls(state, procs, name, source, folder):
    os.makedirs(folder, exist_ok=True)
    procs.append(spawn(state, "feed-" + name, [
        *feeder(), *source,
        "-c:a", "aac", "-b:a", "128k", "-f", "hls", "-hls_time", "1", "-hls_list_size", "6",
        "-hls_flags", "delete_segments", os.path.join(folder, name + ".m3u8")]))


def start_http(state, procs, root):
    """Serves `root` on a free port; returns the port."""
    port = free_port()
    procs.append(spawn(state, "http", [sys.executable, os.path.abspath(__file__), "http",
                                       root, str(port)]))
    return port


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "feed":
        feed(sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "http":
        serve_http(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
