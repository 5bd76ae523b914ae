#!/usr/bin/env python3
"""velmora-directory under load, beside the bare HTTP stack it runs on.

    bench/directory_bench.py [--stations 50000] [--seconds 10] [--build build/release]

Builds nothing: run ./run (or cmake --build build/release) first, and
bench/install-peers.sh for wrk. It writes a synthetic radio-browser dump,
times `velmora-directory import` into a fresh database, then drives `serve`
with wrk on loopback at 1 and 16 connections:
  search-typed   as-you-type prefixes of words in the catalogue (repeats, as
                 real typing does, so the answer cache serves most of them)
  search-unique  a new two-word query each request (the cache never helps)
  local          GET local with the Accept-Language of a country
and, side by side, http_floor: the same libmicrohttpd settings answering a
fixed body of the same size with no database, so the ratio shows what the
directory itself costs. Then the same ordinary requests again while hostile
clients hold the service from other loopback addresses: four header floods
without a key, 300 idle connections, 20 clients trickling a header line every
half second and two sending endless chunked bodies, each reconnecting
whenever it is cut off. Reports p50/p99 latency, requests per second and the
service's peak RSS.
"""
import argparse
import json
import socket
import threading
import os
import random
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORDS = ("radio fm rock jazz classic news talk sport dance pop hits love city sun moon star "
         "sky wave blue gold river mountain valley ocean coast north south east west metro "
         "urban country folk soul funk disco latino salsa tango samba reggae chill lounge "
         "ambient techno house trance retro oldies gospel christian kids public college "
         "community national regional info musica radio1 kiss energy smooth heart capital "
         "nova orbit pulse echo vibe groove spirit harmony melody rhythm voice planet").split()
COUNTRIES = [("DE", "Germany"), ("US", "The United States Of America"), ("GB", "United Kingdom"),
             ("FR", "France"), ("ES", "Spain"), ("IT", "Italy"), ("BR", "Brazil"),
             ("NL", "The Netherlands"), ("PL", "Poland"), ("RU", "Russia"), ("MX", "Mexico"),
             ("CA", "Canada"), ("AU", "Australia"), ("AT", "Austria"), ("CH", "Switzerland"),
             ("GR", "Greece"), ("TR", "Turkey"), ("IN", "India"), ("JP", "Japan"), ("AR", "Argentina")]
CODECS = ["MP3"] * 6 + ["AAC", "AAC+", "OGG", "WMA", "FLAC", "UNKNOWN"]


def synthetic(n, seed=7):
    rnd = random.Random(seed)
    out = []
    for i in range(n):
        code, country = rnd.choice(COUNTRIES)
        name = " ".join(rnd.choice(WORDS).capitalize() for _ in range(rnd.randint(2, 4)))
        out.append({
            "stationuuid": f"00000000-0000-4000-8000-{i:012d}", "name": f"{name} {i % 997}",
            "url": f"http://stream{i % 50}.example/{i}", "url_resolved": f"http://stream{i % 50}.example/{i}.mp3",
            "homepage": f"https://station{i}.example/", "favicon": f"https://station{i}.example/icon.png",
            "tags": ",".join(rnd.sample(WORDS, rnd.randint(1, 4))), "country": country,
            "countrycode": code, "state": rnd.choice(WORDS).capitalize() + " State",
            "language": "english", "votes": rnd.randint(0, 5000), "codec": rnd.choice(CODECS),
            "bitrate": rnd.choice([64, 96, 128, 192, 320]), "hls": 0,
            "lastcheckok": 1 if rnd.random() > 0.1 else 0, "clickcount": rnd.randint(0, 2000)})
    return out


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


def wrk(port, script, connections, seconds, key):
    threads = min(connections, 2)
    r = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
                        "--latency", "-s", script, f"http://127.0.0.1:{port}", "--", key],
                       capture_output=True, text=True, check=True)
    out = r.stdout
    def latency(p):
        m = re.search(rf"^\s+{p}%\s+([\d.]+)(us|ms|s)", out, re.M)
        v, unit = float(m.group(1)), m.group(2)
        return v / 1000 if unit == "us" else v * 1000 if unit == "s" else v
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        sys.exit(f"wrk saw {errors.group(1)} failed requests:\n{out}")
    return latency(50), latency(99), rps


def hostile_load(port, key, stop):
    """Threads that attack the service until `stop` is set; returns them."""
    def connect(source):
        s = socket.socket()
        s.bind((source, 0))
        s.settimeout(5)
        s.connect(("127.0.0.1", port))
        return s

    def flood(n):
        line = b"X-Flood: " + b"a" * 8000 + b"\r\n"
        while not stop.is_set():
            try:
                s = connect(f"127.0.0.{50 + n}")
                s.sendall(b"GET /local HTTP/1.1\r\nHost: x\r\n")
                while not stop.is_set():
                    s.sendall(line)
            except OSError:
                pass

    def endless_body(n):
        chunk = b"%x\r\n" % 65536 + b"x" * 65536 + b"\r\n"
        while not stop.is_set():
            try:
                s = connect(f"127.0.0.{60 + n}")
                s.sendall(b"POST /user/contact HTTP/1.1\r\nHost: x\r\napi-key: " + key.encode() +
                          b"\r\nTransfer-Encoding: chunked\r\n\r\n")
                while not stop.is_set():
                    s.sendall(chunk)
            except OSError:
                pass

    def holders():
        # 300 idle connections from ten addresses and 20 slow ones from two,
        # each opened again once the service has cut it off.
        idle = [None] * 300
        slow = [None] * 20
        n = 0
        while not stop.is_set():
            for i in range(len(idle)):
                try:
                    if idle[i] is None:
                        idle[i] = connect(f"127.0.0.{2 + i // 30}")
                        idle[i].setblocking(False)
                    elif idle[i].recv(1) == b"":
                        idle[i].close()
                        idle[i] = None
                except BlockingIOError:
                    pass
                except OSError:
                    idle[i] = None
            for i in range(len(slow)):
                try:
                    if slow[i] is None:
                        slow[i] = connect(f"127.0.0.{20 + i // 10}")
                        slow[i].sendall(b"GET /local HTTP/1.1\r\n")
                    slow[i].sendall(b"X-Slow-%d: y\r\n" % n)
                except OSError:
                    slow[i] = None
            n += 1
            stop.wait(0.5)
        for s in idle + slow:
            if s is not None:
                s.close()

    threads = [threading.Thread(target=flood, args=(n,)) for n in range(4)]
    threads += [threading.Thread(target=endless_body, args=(n,)) for n in range(2)]
    threads.append(threading.Thread(target=holders))
    for t in threads:
        t.daemon = True
        t.start()
    return threads


LUA = {
    "search-typed": """
local words = {%s}
local key
function init(args) key = args[1]; math.randomseed(os.time() + math.random(1000)) end
request = function()
  local w = words[math.random(#words)]
  local n = math.random(1, math.min(6, #w))
  return wrk.format("GET", "/search/" .. w:sub(1, n) .. "?format=web,mp3,wma,aac,ogg&size=400",
                    {["api-key"] = key})
end
""",
    "search-unique": """
local words = {%s}
local key
local i = 0
function init(args) key = args[1]; math.randomseed(os.time() + math.random(100000)) end
request = function()
  i = i + 1
  local a = words[math.random(#words)]
  local b = words[math.random(#words)]
  -- a size no other request asks for makes every answer a cache miss
  return wrk.format("GET", "/search/" .. a .. "%%20" .. b:sub(1, 3) ..
                    "?format=web,mp3,wma,aac,ogg&size=" .. (1 + (i * 7919 + math.random(1000000)) %% 400),
                    {["api-key"] = key})
end
""",
    "local": """
local key
local regions = {"en-GB", "de-DE", "fr-FR", "es-ES", "pt-BR", "en-US"}
function init(args) key = args[1] end
request = function()
  return wrk.format("GET", "/local?format=mp3,wma,aac,ogg,web&size=400",
                    {["api-key"] = key, ["Accept-Language"] = regions[math.random(#regions)]})
end
""",
    "floor": """
local key
function init(args) key = args[1] end
request = function() return wrk.format("GET", "/x", {["api-key"] = key}) end
""",
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stations", type=int, default=50000)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--threads", type=int, help="the service's event loops (default: its own)")
    ap.add_argument("--only", help="run only this request kind (no floor, no hostile load)")
    args = ap.parse_args()
    binary = os.path.join(args.build, "server", "velmora-directory")
    if not os.path.exists(binary):
        sys.exit(f"{binary} is missing: build it first (./run or cmake --build {args.build})")

    tmp = tempfile.mkdtemp(prefix="velmora-dirbench.")
    dump = os.path.join(tmp, "stations.json")
    with open(dump, "w") as f:
        json.dump(synthetic(args.stations), f)
    db = os.path.join(tmp, "directory.db")
    t0 = time.monotonic()
    imported = subprocess.run(["/usr/bin/time", "-f", "%M", binary, "import", "--db", db,
                               "--radio-browser", dump], capture_output=True, text=True, check=True)
    import_s = time.monotonic() - t0
    import_rss = int(imported.stderr.strip().splitlines()[-1])
    db_mb = sum(os.path.getsize(os.path.join(tmp, f)) for f in os.listdir(tmp)
                if f.startswith("directory.db")) / 1e6
    print(f"import of {args.stations} stations: {import_s:.2f} s, database {db_mb:.1f} MB, "
          f"peak RSS {import_rss / 1024:.0f} MB, dump {os.path.getsize(dump) / 1e6:.1f} MB")
    print(f"  {imported.stdout.strip()}")

    key = "BenchKey0123456789abcdefghijk"
    conf = os.path.join(tmp, "directory.ini")
    with open(conf, "w") as f:
        f.write(f"[service]\napi_keys = {key}\nrate_limit_per_minute = 100000\n")
        if args.threads:
            f.write(f"threads = {args.threads}\n")
    serve = subprocess.Popen([binary, "serve", "--db", db, "--listen", "127.0.0.1:0", "--config", conf],
                             stdout=subprocess.PIPE, text=True)
    port = int(re.search(r":(\d+)$", serve.stdout.readline().strip()).group(1))

    floor_bin = os.path.join(tmp, "http_floor")
    subprocess.run(["g++", "-std=c++20", "-O2", os.path.join(ROOT, "bench", "http_floor.cpp"),
                    "-o", floor_bin, "-lmicrohttpd", "-lpthread"], check=True)

    words = ", ".join(f'"{w}"' for w in WORDS)
    scripts = {}
    for name, body in LUA.items():
        path = os.path.join(tmp, name + ".lua")
        with open(path, "w") as f:
            f.write(body % words if "%s" in body else body.replace("%%", "%"))
        scripts[name] = path

    # A typical answer's size, for the floor to send.
    sample = subprocess.run(["curl", "-s", "-H", f"api-key: {key}",
                             f"http://127.0.0.1:{port}/search/ra?format=web,mp3,wma,aac,ogg&size=400"],
                            capture_output=True, check=True).stdout
    floor = subprocess.Popen([floor_bin, str(len(sample)), str(args.threads or 4)],
                             stdout=subprocess.PIPE, text=True)
    floor_port = int(floor.stdout.readline())

    try:
        if args.only:
            for connections in (1, 16):
                p50, p99, rps = wrk(port, scripts[args.only], connections, args.seconds, key)
                print(f"{args.only} threads={args.threads} conns={connections}: p50 {p50:.2f} ms, "
                      f"p99 {p99:.2f} ms, {rps:.0f}/s")
            return

        print(f"\n{'request':<15}{'conns':>6}{'p50 ms':>9}{'p99 ms':>9}{'req/s':>10}"
              f"{'floor req/s':>13}{'ratio':>7}")
        for connections in (1, 16):
            _, _, floor_rps = wrk(floor_port, scripts["floor"], connections, args.seconds, key)
            for name in ("search-typed", "search-unique", "local"):
                p50, p99, rps = wrk(port, scripts[name], connections, args.seconds, key)
                print(f"{name:<15}{connections:>6}{p50:>9.2f}{p99:>9.2f}{rps:>10.0f}"
                      f"{floor_rps:>13.0f}{rps / floor_rps:>7.2f}")
        print(f"\nvelmora-directory peak RSS while serving: {peak_rss_kb(serve.pid) / 1024:.1f} MB; "
              f"http_floor: {peak_rss_kb(floor.pid) / 1024:.1f} MB; answer size {len(sample) / 1024:.0f} KiB")

        print("\nunder hostile load (an ordinary client's requests; the attackers share the 2 cores)")
        print(f"{'request':<15}{'conns':>6}{'p50 ms':>9}{'p99 ms':>9}{'req/s':>10}")
        stop = threading.Event()
        attackers = hostile_load(port, key, stop)
        time.sleep(2)
        try:
            for connections in (1, 16):
                for name in ("search-typed", "local"):
                    p50, p99, rps = wrk(port, scripts[name], connections, args.seconds, key)
                    print(f"{name:<15}{connections:>6}{p50:>9.2f}{p99:>9.2f}{rps:>10.0f}")
        finally:
            stop.set()
            for t in attackers:
                t.join(10)
        print(f"velmora-directory peak RSS: {peak_rss_kb(serve.pid) / 1024:.1f} MB")
    finally:
        serve.terminate()
        floor.terminate()
        serve.wait()
        floor.wait()
        subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    main()
