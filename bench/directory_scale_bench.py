#!/usr/bin/env python3
"""velmora-directory on SQLite and on PostgreSQL, side by side in one run.

    bench/directory_scale_bench.py [--stations 50000] [--seconds 10] [--build build/release]

Builds nothing: build velmora-directory first, and run
scripts/install-deps.sh bench (wrk, HAProxy, PostgreSQL 15). It writes the
synthetic radio-browser dump of directory_bench.py, imports it into an SQLite
file and into a private PostgreSQL cluster (tests/server/postgres_cluster.sh,
on loopback, durability settings off as in the tests: both engines are then
measured without fsync costs), timing each import and its peak memory. Then
it drives, with wrk at 1 and 16 connections, each kind of request:
  search-typed   as-you-type prefixes (repeats, so the list cache serves most)
  search-unique  a new two-word query each request (the cache never helps)
  local          GET local with the Accept-Language of a country
  favorites      GET user/favorites of one of 200 devices with 20 each
against three set-ups: SQLite with one instance, PostgreSQL with one
instance, and PostgreSQL with two instances behind HAProxy (round robin,
health-checked). Reports p99 latency, requests per second and each
instance's peak RSS. Everything shares this machine's cores: the load
generator, HAProxy, PostgreSQL and the instances.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import directory_bench as db  # noqa: E402

ROOT = db.ROOT
KEY = "BenchKey0123456789abcdefghijk"

FAVORITES_LUA = """
local tokens = {%s}
local key
function init(args) key = args[1]; math.randomseed(os.time() + math.random(1000)) end
request = function()
  return wrk.format("GET", "/user/favorites?token=" .. tokens[math.random(#tokens)],
                    {["api-key"] = key})
end
"""


def env_of(state):
    with open(os.path.join(state, "postgres.env")) as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)


def timed(cmd):
    """Runs cmd under /usr/bin/time; (seconds, peak RSS in MB, stdout)."""
    t0 = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd[:2])} failed:\n{r.stderr}")
    return time.monotonic() - t0, int(r.stderr.strip().splitlines()[-1]) / 1024, r.stdout.strip()


def serve(binary, db_arg, conf):
    p = subprocess.Popen([binary, "serve", "--db", db_arg, "--listen", "127.0.0.1:0",
                          "--config", conf], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
    port = int(re.search(r":(\d+)$", p.stdout.readline().strip()).group(1))
    return p, port


def api(port, path, fields=None):
    data = None
    headers = {"api-key": KEY}
    if fields is not None:
        data = "&".join(f"{k}={v}" for k, v in fields.items()).encode()
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, headers=headers)
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.load(r)


def devices_with_favorites(port, n=200, each=20, stations=50000):
    tokens = []
    for d in range(n):
        token = api(port, "/user/login", {"device": f"BENCH-{d}"})["response"]["session"]["token"]
        for k in range(each):
            i = (d * 7919 + k * 104729) % stations
            api(port, "/user/favorites/new",
                {"id": f"00000000-0000-4000-8000-{i:012d}", "token": token})
        tokens.append(token)
    return tokens


def haproxy(tmp, ports):
    conf = os.path.join(tmp, "haproxy.cfg")
    with open(conf, "w") as f:
        f.write("global\n    maxconn 4096\n"
                "defaults\n    mode http\n    timeout connect 5s\n    timeout client 30s\n"
                "    timeout server 30s\n"
                "frontend directory\n    bind 127.0.0.1:0\n    default_backend velmora\n"
                "backend velmora\n    balance roundrobin\n    option httpchk GET /health\n"
                "    http-check expect status 200\n    default-server inter 2s fall 2 rise 2\n")
        for i, port in enumerate(ports):
            f.write(f"    server d{i} 127.0.0.1:{port} check\n")
    # HAProxy cannot print the port it bound to 0: pick one.
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    text = open(conf).read().replace("bind 127.0.0.1:0", f"bind 127.0.0.1:{port}")
    open(conf, "w").write(text)
    p = subprocess.Popen(["haproxy", "-db", "-f", conf], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            api(port, "/health")
            return p, port
        except OSError:
            time.sleep(0.1)
    sys.exit("HAProxy did not come up")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stations", type=int, default=50000)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    args = ap.parse_args()
    binary = os.path.join(args.build, "server", "velmora-directory")
    for need in (binary, shutil.which("wrk"), shutil.which("haproxy")):
        if not need or not os.path.exists(need):
            sys.exit("missing: build velmora-directory and run scripts/install-deps.sh bench")

    tmp = tempfile.mkdtemp(prefix="velmora-scalebench.")
    state = os.path.join(tmp, "pg")
    procs = []
    try:
        dump = os.path.join(tmp, "stations.json")
        with open(dump, "w") as f:
            json.dump(db.synthetic(args.stations), f)
        conf = os.path.join(tmp, "directory.ini")
        limits = ("rate_limit_per_minute = 100000\nfavorite_changes_per_minute = 100000\n"
                  "play_logs_per_minute = 100000\n")

        subprocess.run([os.path.join(ROOT, "tests", "server", "postgres_cluster.sh"), "start",
                        state], check=True, stdout=subprocess.DEVNULL)
        pg = env_of(state)
        subprocess.run(["psql", "-h", pg["PG_SOCKET_DIR"], "-p", pg["PG_PORT"], "-U", "velmora",
                        "-d", "postgres", "-qc", "CREATE DATABASE bench"], check=True)
        pg_uri = f"postgresql://velmora@127.0.0.1:{pg['PG_PORT']}/bench"
        with open(conf, "w") as f:
            f.write(f"[service]\napi_keys = {KEY}\n{limits}database_password = {pg['PG_PASSWORD']}\n")

        sqlite_db = os.path.join(tmp, "directory.db")
        print(f"import of {args.stations} stations "
              f"(dump {os.path.getsize(dump) / 1e6:.1f} MB):")
        for name, target in (("SQLite", sqlite_db), ("PostgreSQL", pg_uri)):
            seconds, rss, out = timed([binary, "import", "--db", target, "--config", conf,
                                       "--radio-browser", dump])
            print(f"  {name:<11} {seconds:6.2f} s, peak RSS {rss:5.0f} MB  ({out})")

        words = ", ".join(f'"{w}"' for w in db.WORDS)
        scripts = {}
        for name in ("search-typed", "search-unique", "local"):
            body = db.LUA[name]
            path = os.path.join(tmp, name + ".lua")
            with open(path, "w") as f:
                f.write(body % words if "%s" in body else body.replace("%%", "%"))
            scripts[name] = path

        sqlite_serve, sqlite_port = serve(binary, sqlite_db, conf)
        pg_a, pg_a_port = serve(binary, pg_uri, conf)
        pg_b, pg_b_port = serve(binary, pg_uri, conf)
        procs += [sqlite_serve, pg_a, pg_b]
        balancer, balancer_port = haproxy(tmp, [pg_a_port, pg_b_port])
        procs.append(balancer)

        # The same devices and favourites in both databases.
        favorites = {}
        for name, port in (("SQLite", sqlite_port), ("PostgreSQL", pg_a_port)):
            tokens = devices_with_favorites(port, stations=args.stations)
            path = os.path.join(tmp, f"favorites-{name}.lua")
            with open(path, "w") as f:
                f.write(FAVORITES_LUA % ", ".join(f'"{t}"' for t in tokens))
            favorites[name] = path

        setups = [("SQLite, 1 instance", sqlite_port, favorites["SQLite"]),
                  ("PostgreSQL, 1 instance", pg_a_port, favorites["PostgreSQL"]),
                  ("PostgreSQL, 2 behind HAProxy", balancer_port, favorites["PostgreSQL"])]
        print(f"\n{'set-up':<30}{'request':<15}{'conns':>6}{'p99 ms':>9}{'req/s':>9}")
        results = {}
        for connections in (1, 16):
            for kind in ("search-typed", "search-unique", "local", "favorites"):
                for setup, port, fav in setups:
                    script = fav if kind == "favorites" else scripts[kind]
                    _, p99, rps = db.wrk(port, script, connections, args.seconds, KEY)
                    results[(setup, kind, connections)] = rps
                    print(f"{setup:<30}{kind:<15}{connections:>6}{p99:>9.2f}{rps:>9.0f}")
        print("\nPostgreSQL's cost per request against SQLite's (1 instance; 1.0 = same):")
        for connections in (1, 16):
            for kind in ("search-typed", "search-unique", "local", "favorites"):
                ratio = (results[("SQLite, 1 instance", kind, connections)] /
                         results[("PostgreSQL, 1 instance", kind, connections)])
                print(f"  {kind:<15}{connections:>3} conns: {ratio:5.2f}x")
        print("\npeak RSS: " + ", ".join(
            f"{name} {db.peak_rss_kb(p.pid) / 1024:.1f} MB"
            for name, p in (("SQLite instance", sqlite_serve), ("PostgreSQL instance A", pg_a),
                            ("PostgreSQL instance B", pg_b))))
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        subprocess.run([os.path.join(ROOT, "tests", "server", "postgres_cluster.sh"), "stop",
                        state], stdout=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
