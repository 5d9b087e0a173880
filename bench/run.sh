#!/usr/bin/env bash
# The benchmark run behind `make bench`: builds Release, starts the server in a fresh
# temporary directory, seeds a data set through the API, measures the references of this
# machine (nginx, the in-process store limits, bcrypt) and the scenarios with wrk, and prints
# one table. Nothing is compared with stored numbers. See bench/README.md.
#
# Knobs (environment): BENCH_DURATION (seconds per scenario, default 15), WRK_THREADS
# (default 4), BUILD_DIR (default build), JOBS (build jobs, default nproc), BENCH_KEEP=1 keeps
# the temporary directory, BENCH_PERF=1 records a perf profile of the server per scenario
# (BENCH_PERF_CALLS=1 with call chains),
# BENCH_SCENARIOS runs a subset (names in ALL_SCENARIOS below), BENCH_SERVER_ENV adds
# settings to the server's environment ("TARNWELL_METRICS=1 TARNWELL_LOGIN_MAX_FAILURES=0").
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH=$ROOT/bench
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-$(nproc)}
DURATION=${BENCH_DURATION:-15}
WRK_THREADS=${WRK_THREADS:-4}
CONNS=64
# A free loopback port for the server (TARNWELL_LISTEN), so runs beside other servers work.
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
BASE="http://127.0.0.1:$PORT"
CORES=$(nproc)
# Other work on the machine skews every figure; the table shows what was running before.
LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)

say() { printf '[bench %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() {
  printf 'bench: %s\n' "$*" >&2
  exit 1
}

# --- Preflight --------------------------------------------------------------------------
for tool in cmake ninja wrk nginx curl python3 sqlite3; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/install-deps.sh"
done
if [ "${BENCH_PERF:-0}" = 1 ]; then
  command -v perf >/dev/null || die "perf is missing: run scripts/install-deps.sh"
  BENCH_KEEP=1  # the profiles are the point
fi

# --- Build --------------------------------------------------------------------------------
say "building Release in $BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --target tarnwell tarnwell_bench -j "$JOBS" >"$BUILD_DIR/bench-build.log" 2>&1 ||
  { tail -n 40 "$BUILD_DIR/bench-build.log" >&2; die "build failed"; }
SERVER_BIN=$BUILD_DIR/tarnwell
DB_BENCH_BIN=$BUILD_DIR/tarnwell_bench

# --- Temporary world, cleaned up whatever happens ----------------------------------------
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench.XXXXXX")
RES=$WORK/results
mkdir -p "$RES" "$WORK/server/tmp" "$WORK/nginx" "$WORK/db"
PIDS=()      # helper loops
WRK_PIDS=()  # load generators of the running scenario
PERF_PID=""
SERVER_PID=""
NGINX_PID=""

cleanup() {
  local pid
  for pid in "${PIDS[@]}" "${WRK_PIDS[@]}" $PERF_PID; do kill "$pid" 2>/dev/null || true; done
  [ -n "$NGINX_PID" ] && kill -QUIT "$NGINX_PID" 2>/dev/null || true
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "${BENCH_KEEP:-0}" = 1 ]; then
    say "kept $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_http() {
  local url=$1 what=$2 i
  for i in $(seq 1 100); do
    curl -fsS -o /dev/null "$url" 2>/dev/null && return 0
    sleep 0.1
  done
  die "$what did not answer $url within 10 s"
}

# --- Server ---------------------------------------------------------------------------------
rand_hex() { od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n'; }
LOG=$WORK/server/stdout.log
# One key for every server of the run, so that the token of the seed works on each.
JWT_SECRET=$(rand_hex 32)
# start_server DIR [LISTEN]: the server binary in DIR with every setting given.
start_server() {
  local dir=$1 listen=${2:-}
  mkdir -p "$dir/tmp"
  cd "$dir"
  # Spooled uploads stay in the temporary directory, on the same file system as ./uploads.
  exec env TARNWELL_JWT_SECRET="$JWT_SECRET" TARNWELL_ADMIN_PASSWORD="$(rand_hex 12)" \
    TARNWELL_CORS_ORIGINS="http://localhost:3000" TARNWELL_TOKEN_TTL=3600 \
    ${BENCH_SERVER_ENV:-} ${listen:+TARNWELL_LISTEN=$listen} TMPDIR="$dir/tmp" "$SERVER_BIN" \
    >"$dir/stdout.log" 2>"$dir/stderr.log"
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
say "starting the server in $WORK/server"
start_server "$WORK/server" "127.0.0.1:$PORT" &
SERVER_PID=$!
wait_http "$BASE/health" "the server"
kill -0 "$SERVER_PID" 2>/dev/null || die "the server exited: $(tail -n 5 "$WORK/server/stderr.log")"

# --- Data set -----------------------------------------------------------------------------
say "seeding through the API"
seed_start=$(date +%s.%N)
bash "$BENCH/seed.sh" "$BASE" "$WORK"
# shellcheck disable=SC1091
. "$WORK/seed.env"
say "seeded in $(python3 -c "print(f'{$(date +%s.%N) - $seed_start:.1f}')") s"

# The growth scenario's two files, taken before any load writes: the seeded database as it
# is, and the same with 100 more projects of the listed project's shape.
say "growth: copying the database and adding 100 projects straight into the copy"
mkdir -p "$WORK/growth/alone" "$WORK/growth/grown"
sqlite3 "$WORK/server/tarnwell.db" ".backup '$WORK/growth/alone/tarnwell.db'"
cp "$WORK/growth/alone/tarnwell.db" "$WORK/growth/grown/tarnwell.db"
bash "$BENCH/grow.sh" "$WORK/growth/grown/tarnwell.db" "$PROJECT_ID" 100

# --- In-process references, on a copy of the seeded database, while the server idles ------
say "in-process references (store, JSON, bcrypt) on a copy of the database"
sqlite3 "$WORK/server/tarnwell.db" ".backup '$WORK/db/tarnwell.db'"
# The JSON goes to its own file: the store logs slow statements on standard output.
"$DB_BENCH_BIN" --benchmark_min_time="${BENCH_DB_MIN_TIME:-2}" \
  --benchmark_out="$RES/db_bench.json" --benchmark_out_format=json \
  --db-dir="$WORK/db" --project="$PROJECT_ID" --write-project="$WRITE_PROJECT_ID" \
  --email="$FIRST_EMAIL" --password="$PASSWORD" >"$RES/db_bench.log" 2>&1 ||
  { tail -n 20 "$RES/db_bench.log" >&2; die "tarnwell_bench failed"; }

# --- nginx, the HTTP reference ------------------------------------------------------------
NGINX_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
HEALTH_BODY=$(curl -fsS "$BASE/health")
case $HEALTH_BODY in *"'"* | *'\'*) die "the /health body does not fit the nginx config: $HEALTH_BODY" ;; esac
N=$WORK/nginx
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat >"$N/nginx.conf" <<EOF
# Generated by bench/run.sh: the HTTP limit of this machine for the same answers.
$user_line
daemon off;
worker_processes auto;
pid $N/nginx.pid;
error_log $N/error.log warn;
events { worker_connections 4096; }
http {
  # Logged like the server logs its requests.
  access_log $N/access.log;
  client_body_temp_path $N/client_body;
  proxy_temp_path $N/proxy;
  fastcgi_temp_path $N/fastcgi;
  uwsgi_temp_path $N/uwsgi;
  scgi_temp_path $N/scgi;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location = /health {
      default_type "application/json; charset=utf-8";
      return 200 '$HEALTH_BODY';
    }
    location /uploads/ {
      root $WORK/server;
    }
  }
}
EOF
nginx -p "$N" -c "$N/nginx.conf" -e "$N/error.log" &
NGINX_PID=$!
NBASE="http://127.0.0.1:$NGINX_PORT"
wait_http "$NBASE/health" "nginx"
[ "$(curl -fsS "$NBASE/health")" = "$HEALTH_BODY" ] || die "nginx answers another /health body"

# --- Measuring ----------------------------------------------------------------------------
log_size() { stat -c %s "$LOG"; }

# The statuses the server logged between two offsets of its access log: "METHOD STATUS N".
log_stats() {
  tail -c +"$(($1 + 1))" "$LOG" | head -c "$(($2 - $1))" | LC_ALL=C awk -F'|' '
    /^\[TARNWELL\]/ { gsub(/ /, "", $2); split($5, m, " "); n[m[1] " " $2]++ }
    END { for (k in n) print k, n[k] }'
}

perf_start() {
  [ "${BENCH_PERF:-0}" = 1 ] || return 0
  case $1 in nginx_* | growth) return 0 ;; esac
  # BENCH_PERF_CALLS=1 records call chains through DWARF unwinding (the Release build has no
  # frame pointers): far larger files, so at a lower rate.
  local calls=() rate=499
  if [ "${BENCH_PERF_CALLS:-0}" = 1 ]; then calls=(--call-graph dwarf,16384) rate=199; fi
  perf record -F "$rate" "${calls[@]}" -p "$SERVER_PID" -o "$RES/$1.perf.data" >/dev/null 2>&1 &
  PERF_PID=$!
}
# The flat profile (self time per function) next to the data (`perf report -i X.perf.data`
# browses the samples, with --children for call chains when they were recorded).
perf_stop() {
  [ -n "$PERF_PID" ] || return 0
  kill -INT "$PERF_PID" 2>/dev/null || true
  wait "$PERF_PID" 2>/dev/null || true
  PERF_PID=""
  perf report -i "$RES/$1.perf.data" --no-children -g none --sort dso,symbol --stdio 2>/dev/null |
    grep -v '^#' | grep . | head -n 60 >"$RES/$1.perf.txt" || true
}

# wrk_start NAME THREADS CONNS SCRIPT URL [VAR=VALUE...]: one wrk in the background.
wrk_start() {
  local name=$1 threads=$2 conns=$3 script=$4 url=$5
  shift 5
  env BENCH_LUA_DIR="$BENCH" "$@" wrk -t "$threads" -c "$conns" -d "${DURATION}s" \
    --timeout 30s -s "$BENCH/$script" "$url" >"$RES/$name.out" 2>&1 &
  WRK_PIDS+=($!)
}
wrk_wait() {
  local pid failed=0
  for pid in "${WRK_PIDS[@]}"; do wait "$pid" || failed=1; done
  WRK_PIDS=()
  [ $failed -eq 0 ] || die "wrk failed: $(tail -n 3 "$RES"/*.out)"
}

# scenario NAME: wraps the wrk runs started by the function run_NAME with the access-log
# slice and the optional profile.
# The server's CPU time so far in clock ticks (user + system): per request, it tells the cost
# of a request apart from the load of whatever else runs on the machine.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$SERVER_PID/stat"; }

scenario() {
  local name=$1 before after cpu_before
  say "scenario $name (${DURATION} s)"
  before=$(log_size)
  cpu_before=$(cpu_ticks)
  perf_start "$name"
  "run_$name"
  wrk_wait
  echo "$(($(cpu_ticks) - cpu_before)) $(getconf CLK_TCK)" >"$RES/$name.cpu"
  perf_stop "$name"
  sleep 0.3  # the last lines of requests cut off by wrk's stop
  after=$(log_size)
  log_stats "$before" "$after" >"$RES/$name.status"
}

AUTH=(TOKEN="$TOKEN")
P=/api/v1/projects/$PROJECT_ID

run_nginx_health() { wrk_start nginx_health "$WRK_THREADS" $CONNS get.lua "$NBASE/health"; }
run_health() { wrk_start health "$WRK_THREADS" $CONNS get.lua "$BASE/health"; }
run_task_list() { wrk_start task_list "$WRK_THREADS" $CONNS get.lua "$BASE$P/tasks" "${AUTH[@]}"; }
run_task_list_gzip() {
  wrk_start task_list_gzip "$WRK_THREADS" $CONNS get.lua "$BASE$P/tasks" "${AUTH[@]}" \
    BENCH_ACCEPT_ENCODING=gzip
}
run_task_read() {
  wrk_start task_read "$WRK_THREADS" $CONNS read_task.lua "$BASE/" "${AUTH[@]}" \
    BENCH_PATH_PREFIX="$P/tasks/" BENCH_TASK_IDS="$TASK_IDS"
}
# 90 % list / 10 % create on 64 connections: the list on 56 of them, the creates on 8. Two
# wrk processes, so that the list's latency is measured on its own; the list side counts its
# requests in a shared file and the create side sends one for every nine of them.
run_mixed() {
  head -c 512 /dev/zero >"$RES/mixed.counters"
  wrk_start mixed_list "$WRK_THREADS" 56 get.lua "$BASE$P/tasks" "${AUTH[@]}" \
    BENCH_COUNT_FILE="$RES/mixed.counters"
  wrk_start mixed_create 1 8 create_task.lua "$BASE/api/v1/projects/$WRITE_PROJECT_ID/tasks" \
    "${AUTH[@]}" BENCH_ASSIGNEES="$MEMBER_IDS" BENCH_FOLLOW_FILE="$RES/mixed.counters" \
    BENCH_FOLLOW_EVERY=9
}
run_task_create() {
  wrk_start task_create "$WRK_THREADS" $CONNS create_task.lua \
    "$BASE/api/v1/projects/$WRITE_PROJECT_ID/tasks" "${AUTH[@]}" BENCH_ASSIGNEES="$MEMBER_IDS"
}
# Logins, and next to them a paced /health probe (4 connections, 10 ms between requests).
run_login() {
  wrk_start login "$WRK_THREADS" $CONNS login.lua "$BASE/api/v1/auth/login" \
    BENCH_EMAILS="$EMAILS" BENCH_PASSWORD="$PASSWORD"
  wrk_start login_health 1 4 get.lua "$BASE/health" BENCH_DELAY_MS=10
}
run_nginx_1m() { wrk_start nginx_1m "$WRK_THREADS" $CONNS get.lua "$NBASE/uploads/$FILE1_NAME"; }
run_download_1m() { wrk_start download_1m "$WRK_THREADS" $CONNS get.lua "$BASE$P/files/$FILE1_ID" "${AUTH[@]}"; }
run_static_1m() { wrk_start static_1m "$WRK_THREADS" $CONNS get.lua "$BASE/uploads/$FILE1_NAME"; }
run_nginx_10m() { wrk_start nginx_10m "$WRK_THREADS" $CONNS get.lua "$NBASE/uploads/$FILE10_NAME"; }
run_download_10m() { wrk_start download_10m "$WRK_THREADS" $CONNS get.lua "$BASE$P/files/$FILE10_ID" "${AUTH[@]}"; }
run_static_10m() { wrk_start static_10m "$WRK_THREADS" $CONNS get.lua "$BASE/uploads/$FILE10_NAME"; }

rss_kib() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$SERVER_PID/status"; }

# 40 uploads of 10 MiB at all times. The stored copies (".blob") are deleted as they land so
# the disk does not fill; the peak resident memory is read from VmHWM after resetting it.
run_uploads() {
  sleep 1
  local idle
  idle=$(rss_kib VmRSS)
  # Without the reset (not allowed, old kernel) VmHWM keeps the peak of earlier scenarios and
  # only the samples count.
  local reset=0
  echo 5 2>/dev/null >"/proc/$SERVER_PID/clear_refs" && reset=1
  printf 'idle_kib=%s\nhwm_reset=%s\n' "$idle" "$reset" >"$RES/uploads.rss"
  (
    while :; do
      find "$WORK/server/uploads" -maxdepth 1 -name '*.blob' -delete 2>/dev/null || true
      sleep 0.5
    done
  ) &
  PIDS+=($!)
  (
    while :; do
      rss_kib VmRSS
      sleep 0.1
    done
  ) >"$RES/uploads.samples" 2>/dev/null &
  PIDS+=($!)
  wrk_start uploads "$WRK_THREADS" 40 upload.lua "$BASE$P/files" "${AUTH[@]}" \
    BENCH_UPLOAD_FILE="$FILE10_LOCAL"
  wrk_wait
  echo "hwm_kib=$(rss_kib VmHWM)" >>"$RES/uploads.rss"
  echo "after_kib=$(rss_kib VmRSS)" >>"$RES/uploads.rss"
  kill "${PIDS[@]}" 2>/dev/null || true
  PIDS=()
}

# One task and the list on one keep-alive connection, on a server started on each of the two
# growth files in turn (the main server idles meanwhile).
run_growth() {
  local side port pid
  for side in alone grown; do
    port=$(free_port)
    start_server "$WORK/growth/$side" "127.0.0.1:$port" &
    pid=$!
    PIDS+=("$pid")
    wait_http "http://127.0.0.1:$port/health" "the $side growth server"
    wrk_start "growth_${side}_task" 1 1 read_task.lua "http://127.0.0.1:$port/" "${AUTH[@]}" \
      BENCH_PATH_PREFIX="$P/tasks/" BENCH_TASK_IDS="$TASK_IDS"
    wrk_wait
    wrk_start "growth_${side}_list" 1 1 get.lua "http://127.0.0.1:$port$P/tasks" "${AUTH[@]}"
    wrk_wait
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    PIDS=()
  done
}

# 16 JSON bodies of about 1 MiB at once, of the shapes that cost most to read, three rounds
# per shape (bench/json_bodies.py): no wrk, the figures are the server's resident memory.
run_json_bodies() {
  python3 "$BENCH/json_bodies.py" "$BASE" "$SERVER_PID" "$TOKEN" "$PROJECT_ID" \
    "${TASK_IDS%%,*}" "$RES/json_bodies.rss" 2>"$RES/json_bodies.log" ||
    die "json_bodies.py failed: $(tail -n 3 "$RES/json_bodies.log")"
}

started=$(date +%s)
# Reads before the write scenarios: the creates make the tasks table grow, and the list's
# read-only figures should be taken on the seeded size.
ALL_SCENARIOS="nginx_health health task_list task_list_gzip task_read mixed task_create login \
nginx_1m download_1m static_1m nginx_10m download_10m static_10m uploads growth json_bodies"
for s in $ALL_SCENARIOS; do
  # BENCH_SCENARIOS="task_list mixed" runs a subset (mixed needs task_list before it).
  if [ -n "${BENCH_SCENARIOS:-}" ] && [[ " $BENCH_SCENARIOS " != *" $s "* ]]; then continue; fi
  scenario "$s"
  kill -0 "$SERVER_PID" 2>/dev/null || die "the server died during $s: $(tail -n 5 "$WORK/server/stderr.log")"
done

cat >"$RES/meta.env" <<EOF
cores=$CORES
duration=$DURATION
wrk_threads=$WRK_THREADS
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
load_at_start=$LOAD_AT_START
EOF
say "measured in $(($(date +%s) - started)) s"
python3 "$BENCH/report.py" --table "$RES" | tee "$BUILD_DIR/bench-last.txt"
