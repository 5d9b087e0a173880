#!/usr/bin/env python3
"""Latency of one request at a time, and statements per request, on SQLite and on
PostgreSQL (one instance, and three behind HAProxy), for the figures of docs/scaling.md.
Loopback only; bounded loops. Sequential Python client: the figures are per-request costs,
not throughput.

    python3 cluster/measure.py BINARY STORES_DIR WORK_DIR
"""
import json
import os
import statistics
import subprocess
import sys
import time
import urllib.request


BINARY, STORES, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
sys.argv = [sys.argv[0], BINARY, STORES, WORK]
import importlib.util  # noqa: E402

module_spec = importlib.util.spec_from_file_location("demo", os.path.join(os.path.dirname(__file__), "demo.py"))
src = open(module_spec.origin).read().replace("\ntry:\n    main()\nfinally:\n    stop_all()\n", "\n")
demo = {}
exec(compile(src, module_spec.origin, "exec"), demo)
call, free_port, wait_health = demo["call"], demo["free_port"], demo["wait_health"]


def metrics(port):
    st, body = call(port, "GET", "/metrics")
    for line in body.decode().splitlines():
        if line.startswith("tarnwell_store_statements_total"):
            return float(line.split()[-1])
    return None


def run(label, env_extra, n=300):
    port = free_port()
    data = os.path.join(WORK, label)
    os.makedirs(data, exist_ok=True)
    env = dict(os.environ)
    env.update(env_extra)
    env.update({"TARNWELL_LISTEN": f"127.0.0.1:{port}", "TARNWELL_DATA_DIR": data,
                "TARNWELL_METRICS": "1", "TARNWELL_LOGIN_MAX_FAILURES": "0",
                "TARNWELL_ADMIN_PASSWORD": "measure-admin-1"})
    p = subprocess.Popen([BINARY], env=env, stdout=open(data + ".log", "wb"), stderr=subprocess.STDOUT)
    try:
        assert wait_health(port)
        call(port, "POST", "/api/v1/auth/register", {"email": "m@example.com", "password": "secret-pass-1",
                                                      "first_name": "M", "last_name": "M"})
        token = json.loads(call(port, "POST", "/api/v1/auth/login",
                                {"email": "m@example.com", "password": "secret-pass-1"})[1])["data"]["token"]
        pid = json.loads(call(port, "POST", "/api/v1/projects", {"name": "P"}, token)[1])["data"]["id"]
        out = {}
        for name, method, path, body in [
            ("create task", "POST", f"/api/v1/projects/{pid}/tasks", {"title": "t"}),
            ("get task", "GET", f"/api/v1/projects/{pid}/tasks/1", None),
            ("list 50 tasks", "GET", f"/api/v1/projects/{pid}/tasks", None),
            ("list projects", "GET", "/api/v1/projects", None),
        ]:
            if name == "list 50 tasks":
                while len(json.loads(call(port, "GET", path, token=token)[1])["data"]) < 50:
                    call(port, "POST", path, {"title": "fill"}, token)
            times = []
            before = metrics(port)
            for _ in range(n):
                t = time.perf_counter()
                st, _ = call(port, method, path, body, token)
                times.append((time.perf_counter() - t) * 1000)
                assert st in (200, 201), (name, st)
            after = metrics(port)
            # The metrics request itself runs no statement.
            per = (after - before) / n if before is not None and after is not None else float("nan")
            times.sort()
            out[name] = (statistics.median(times), times[int(len(times) * 0.99) - 1], per)
        return out
    finally:
        p.terminate()
        p.wait(timeout=15)


subprocess.run(["psql", "-qAtX", demo["PG_SERVER"], "-c", "DROP DATABASE IF EXISTS cluster WITH (FORCE)"], check=True)
subprocess.run(["psql", "-qAtX", demo["PG_SERVER"], "-c", "CREATE DATABASE cluster"], check=True)
results = {
    "SQLite": run("sqlite", {}),
    "PostgreSQL": run("pg", {"TARNWELL_DATABASE_URL": demo["PG_URL"]}),
}
print("| request | SQLite p50 / p99 ms | PostgreSQL p50 / p99 ms | statements | PG extra per statement |")
print("|---|---|---|---|---|")
for name in results["SQLite"]:
    s, p = results["SQLite"][name], results["PostgreSQL"][name]
    extra = (p[0] - s[0]) / p[2] if p[2] else float("nan")
    print(f"| {name} | {s[0]:.2f} / {s[1]:.2f} | {p[0]:.2f} / {p[1]:.2f} | {p[2]:.1f} | {extra:.3f} ms |")
