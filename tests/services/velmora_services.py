#!/usr/bin/env python3
"""Starts and stops the shared live-stream services the tests play from.

    velmora_services.py start STATE_DIR   # Icecast + ffmpeg feeders + HLS over HTTP
    velmora_services.py stop STATE_DIR    # stops exactly the PIDs start recorded
    velmora_services.py start-single STATE_DIR        # one Icecast, one MP3 mount; prints it
    velmora_services.py restart-icecast STATE_DIR S   # its Icecast down for S seconds

`start` writes STATE_DIR/services.env (KEY=VALUE lines the C++ tests read)
and STATE_DIR/pids. Every stream is a 440 Hz sine, so a test can check what
it hears. It fails with the reason when a service does not come up in time.
"""
import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import localstreams as ls  # noqa: E402

# mount, ffmpeg codec arguments, muxer, content type
MOUNTS = [
    ("sine.mp3", ["-c:a", "libmp3lame", "-b:a", "128k"], "mp3", "audio/mpeg"),
    ("sine.aac", ["-c:a", "aac", "-b:a", "128k"], "adts", "audio/aac"),
    ("sine.ogg", ["-c:a", "libvorbis", "-b:a", "128k"], "ogg", "application/ogg"),
    ("sine.opus", ["-c:a", "libopus", "-b:a", "128k"], "ogg", "application/ogg"),
    ("sine.flac.ogg", ["-c:a", "flac"], "ogg", "application/ogg"),
]


def lavfi_sine():
    return ["-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-ac", "2"]


def start(state):
    port, password, procs = ls.start_icecast(state)
    for mount, codec, muxer, ctype in MOUNTS:
        ls.feed_mount(state, procs, port, password, mount, lavfi_sine(), codec, muxer, ctype)
    www = os.path.join(state, "www")
    ls.feed_hls(state, procs, "sine", lavfi_sine(), os.path.join(www, "hls"))
    http_port = ls.start_http(state, procs, www)

    base = f"http://127.0.0.1:{port}"
    for mount, *_ in MOUNTS:
        ls.wait_until("icecast mount /" + mount, lambda m=mount: ls.answers(f"{base}/{m}"), procs)
    web = f"http://127.0.0.1:{http_port}"
    ls.wait_until("HLS stream", lambda: ls.answers(f"{web}/hls/sine.m3u8"), procs)

    with open(os.path.join(state, "services.env"), "w") as f:
        f.write(f"ICECAST_URL={base}\nHTTP_URL={web}\nHTTP_ROOT={www}\n"
                f"HLS_URL={web}/hls/sine.m3u8\nICECAST_ADMIN_PASSWORD={password}\n")
        for mount, *_ in MOUNTS:
            f.write(f"STREAM_{mount.replace('.', '_').upper()}={base}/{mount}\n")
    print(f"test services up: icecast {base}, http {web}")


def start_single(state):
    """One Icecast with one MP3 mount (the sine), for a test that restarts it.
    Prints the mount's address."""
    port, password, procs = ls.start_icecast(state)
    mount, codec, muxer, ctype = MOUNTS[0]
    ls.feed_mount(state, procs, port, password, mount, lavfi_sine(), codec, muxer, ctype)
    url = f"http://127.0.0.1:{port}/{mount}"
    ls.wait_until("icecast mount /" + mount, lambda: ls.answers(url), procs)
    print(url)


def restart_icecast(state, seconds):
    """Stops the Icecast of `state`, waits `seconds`, and starts it again on
    the same port; its feeder reconnects by itself, as a station's encoder
    does."""
    with open(os.path.join(state, "pids")) as f:
        pid = next(int(line.split()[0]) for line in f if line.split()[1] == "icecast")
    os.killpg(pid, signal.SIGTERM)
    while ls.alive(pid):
        time.sleep(0.05)
    time.sleep(seconds)
    icecast = shutil.which("icecast2") or "/usr/bin/icecast2"
    procs = [ls.spawn(state, "icecast", [icecast, "-c", os.path.join(state, "icecast.xml")])]
    with open(os.path.join(state, "icecast.xml")) as f:
        port = f.read().split("<port>")[1].split("</port>")[0]
    ls.wait_until("icecast", lambda: ls.answers(f"http://127.0.0.1:{port}/status-json.xsl"), procs)


def stop(state):
    ls.stop(state)
    try:
        os.remove(os.path.join(state, "services.env"))
    except FileNotFoundError:
        pass


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "start-single":
        try:
            start_single(os.path.abspath(sys.argv[2]))
        except RuntimeError as e:
            stop(os.path.abspath(sys.argv[2]))
            sys.exit(f"velmora_services: {e}")
    elif len(sys.argv) == 4 and sys.argv[1] == "restart-icecast":
        restart_icecast(os.path.abspath(sys.argv[2]), float(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] in ("start", "stop"):
        state = os.path.abspath(sys.argv[2])
        try:
            (start if sys.argv[1] == "start" else stop)(state)
        except RuntimeError as e:
            stop(state)
            sys.exit(f"velmora_services: {e} (logs in {sys.argv[2]})")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
