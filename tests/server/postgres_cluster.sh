#!/usr/bin/env bash
# A private PostgreSQL cluster for the directory's tests, on a free loopback
# port, its data in a folder of its own under /tmp.
#   postgres_cluster.sh start STATE_DIR   # writes STATE_DIR/postgres.env
#   postgres_cluster.sh stop STATE_DIR    # stops it and removes its data
#   postgres_cluster.sh down STATE_DIR    # the server stops at once, as in a crash
#   postgres_cluster.sh up STATE_DIR      # and starts again, same port and data
# postgres.env holds KEY=VALUE lines: PG_PORT, PG_SOCKET_DIR, PG_USER,
# PG_PASSWORD (of PG_USER, over TCP), PG_DATA, PG_BIN. PostgreSQL refuses
# to run as root, so under root the cluster runs as the postgres user the
# package creates.
set -euo pipefail

cmd=${1:?start or stop}
state=${2:?state folder}
mkdir -p "$state"
env_file=$state/postgres.env

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$bin/initdb" ] || { echo "no PostgreSQL server found (scripts/install-deps.sh test)" >&2; exit 1; }

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  as_owner=(setpriv --reuid=postgres --regid=postgres --clear-groups)
fi

# The server on its port and data, as start made them.
serve() {
  "${as_owner[@]}" "$bin/pg_ctl" -D "$1/data" -l "$1/server.log" -w -t 30 \
    -o "-p $2 -k $1 -c listen_addresses=127.0.0.1 -c fsync=off \
        -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
    start >/dev/null
}

stop() {
  [ -f "$env_file" ] || return 0
  local data
  data=$(sed -n 's/^PG_DATA=//p' "$env_file")
  rm -f "$env_file"
  if [ -n "$data" ] && [ -d "$data" ]; then
    "${as_owner[@]}" "$bin/pg_ctl" -D "$data/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$data"
  fi
}

case $cmd in
  stop)
    stop
    ;;
  down)
    "${as_owner[@]}" "$bin/pg_ctl" -D "$(sed -n 's/^PG_DATA=//p' "$env_file")/data" \
      -m immediate -w stop >/dev/null
    ;;
  up)
    serve "$(sed -n 's/^PG_DATA=//p' "$env_file")" "$(sed -n 's/^PG_PORT=//p' "$env_file")"
    ;;
  start)
    stop
    data=$(mktemp -d /tmp/velmora-pg.XXXXXX)
    [ ${#as_owner[@]} -eq 0 ] || chown postgres:postgres "$data"
    chmod 700 "$data"
    password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
    (umask 077 && printf '%s\n' "$password" >"$data/pwfile")
    [ ${#as_owner[@]} -eq 0 ] || chown postgres:postgres "$data/pwfile"
    # Local connections (the tests' psql) are trusted; TCP, which the
    # service uses, needs the password.
    "${as_owner[@]}" "$bin/initdb" -D "$data/data" -U velmora --pwfile="$data/pwfile" \
      --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 -N \
      >"$data/initdb.log" 2>&1 || { cat "$data/initdb.log" >&2; exit 1; }
    rm -f "$data/pwfile"
    started=0
    for attempt in 1 2 3; do
      port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
      # Durability is not what these tests look at.
      if serve "$data" "$port"; then
        started=1
        break
      fi
    done
    if [ $started -ne 1 ]; then
      cat "$data/server.log" >&2
      exit 1
    fi
    (umask 077 && cat >"$env_file" <<EOF
PG_PORT=$port
PG_SOCKET_DIR=$data
PG_USER=velmora
PG_PASSWORD=$password
PG_DATA=$data
PG_BIN=$bin
EOF
    )
    echo "PostgreSQL up on 127.0.0.1:$port"
    ;;
  *)
    echo "usage: $0 start|stop|down|up STATE_DIR" >&2
    exit 2
    ;;
esac
