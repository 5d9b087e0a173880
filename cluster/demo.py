#!/usr/bin/env python3
"""The cluster demonstration: three Tarnwell instances on loopback behind HAProxy (health
checks on /health), sharing one PostgreSQL and one S3 bucket. It registers on one instance,
logs in through the balancer, creates and lists tasks, uploads on one instance and downloads
from another, then kills one instance with SIGKILL amid a write load through the balancer and
checks that every acknowledged write is there. Only loopback is used; every loop is bounded.

    python3 cluster/demo.py BINARY STORES_DIR WORK_DIR
"""
import json
import os
import secrets
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

BINARY, STORES, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
PG_SERVER = f"postgresql:///postgres?host={STORES}/pg/socket&user=postgres"
PG_URL = f"postgresql:///cluster?host={STORES}/pg/socket&user=postgres"
S3_ENDPOINT = open(f"{STORES}/s3/endpoint").read().strip()
ADMIN_PASSWORD = secrets.token_hex(12)
processes = {}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, method, path, body=None, token=None, raw=None, headers=None, timeout=10):
    data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method)
    if token:
        req.add_header("Authorization", "Bearer " + token)
    for k, v in (headers or {}).items():
        req.add_header(k, v)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except (urllib.error.URLError, ConnectionError, socket.timeout, OSError) as e:
        return 0, str(e).encode()


def wait_health(port, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        if call(port, "GET", "/health", timeout=1)[0] == 200:
            return True
        time.sleep(0.1)
    return False


def start_instance(name, port):
    data = os.path.join(WORK, name)
    os.makedirs(data, exist_ok=True)
    env = dict(os.environ)
    env.update({
        "TARNWELL_LISTEN": f"127.0.0.1:{port}",
        "TARNWELL_DATA_DIR": data,
        "TARNWELL_DATABASE_URL": PG_URL,
        "TARNWELL_UPLOAD_STORE": "s3://tarnwell/cluster",
        "TARNWELL_S3_ENDPOINT": S3_ENDPOINT,
        "TARNWELL_S3_ACCESS_KEY": "S3RVER",
        "TARNWELL_S3_SECRET_KEY": "S3RVER",
        "TARNWELL_ADMIN_PASSWORD": ADMIN_PASSWORD,
        "TARNWELL_LOGIN_MAX_FAILURES": "0",
    })
    log = open(os.path.join(WORK, name + ".log"), "wb")
    processes[name] = subprocess.Popen([BINARY], env=env, stdout=log, stderr=subprocess.STDOUT)


def stop_all():
    for p in processes.values():
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
    for p in processes.values():
        try:
            p.wait(timeout=15)
        except subprocess.TimeoutExpired:
            p.kill()


def check(cond, what):
    print(("ok    " if cond else "FAIL  ") + what, flush=True)
    if not cond:
        raise SystemExit(1)


def main():
    # One database for the cluster, made fresh.
    subprocess.run(["psql", "-qAtX", PG_SERVER, "-c", "DROP DATABASE IF EXISTS cluster WITH (FORCE)"],
                   check=True)
    subprocess.run(["psql", "-qAtX", PG_SERVER, "-c", "CREATE DATABASE cluster"], check=True)
    ports = {f"app{i}": free_port() for i in (1, 2, 3)}
    # The three start together: the migration's advisory lock and the admin creation must
    # take that.
    for name, port in ports.items():
        start_instance(name, port)
    for name, port in ports.items():
        check(wait_health(port), f"{name} answers /health on 127.0.0.1:{port}")

    lb = free_port()
    cfg = os.path.join(WORK, "haproxy.cfg")
    with open(cfg, "w") as f:
        f.write(f"""global
    log stdout format raw local0 warning
defaults
    mode http
    timeout connect 2s
    timeout client 30s
    timeout server 30s
    retries 2
    option redispatch
    # A request that never reached an instance (refused connection) is sent to another.
    retry-on conn-failure empty-response
frontend web
    bind 127.0.0.1:{lb}
    default_backend apps
backend apps
    balance roundrobin
    option httpchk GET /health
    default-server inter 300ms fall 2 rise 2
""")
        for name, port in ports.items():
            f.write(f"    server {name} 127.0.0.1:{port} check\n")
    processes["haproxy"] = subprocess.Popen(
        ["haproxy", "-f", cfg, "-db"], stdout=open(os.path.join(WORK, "haproxy.log"), "wb"),
        stderr=subprocess.STDOUT)
    check(wait_health(lb), f"HAProxy answers on 127.0.0.1:{lb}")

    # Register on one instance, log in through the balancer (and on the others).
    st, _ = call(ports["app1"], "POST", "/api/v1/auth/register",
                 {"email": "dana@example.com", "password": "secret-pass-1", "first_name": "Dana",
                  "last_name": "Lee"})
    check(st == 201, "register on app1")
    st, body = call(lb, "POST", "/api/v1/auth/login",
                    {"email": "dana@example.com", "password": "secret-pass-1"})
    check(st == 200, "log in through the balancer")
    token = json.loads(body)["data"]["token"]
    for name in ("app2", "app3"):
        st, _ = call(ports[name], "GET", "/api/v1/auth/profile", token=token)
        check(st == 200, f"the token of the balancer's login works on {name} (one signing key)")
    st, body = call(ports["app1"], "POST", "/api/v1/auth/login",
                    {"email": "admin@tarnwell.local", "password": ADMIN_PASSWORD})
    check(st == 200, "one default administrator, though three instances started together")

    st, body = call(lb, "POST", "/api/v1/projects", {"name": "Cluster"}, token)
    check(st == 201, "create a project through the balancer")
    pid = json.loads(body)["data"]["id"]
    for i in range(6):
        st, _ = call(lb, "POST", f"/api/v1/projects/{pid}/tasks", {"title": f"t{i}"}, token)
        check(st == 201, f"create task {i} through the balancer")
    lists = [call(ports[n], "GET", f"/api/v1/projects/{pid}/tasks", token=token)[1] for n in ports]
    check(len(set(lists)) == 1 and len(json.loads(lists[0])["data"]) == 6,
          "the task list is the same, byte for byte, on all three instances")

    # Upload on app2, download from app3.
    content = secrets.token_bytes(300 * 1024)
    boundary = "b" + secrets.token_hex(8)
    form = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r.bin\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + content + \
        f"\r\n--{boundary}--\r\n".encode()
    st, body = call(ports["app2"], "POST", f"/api/v1/projects/{pid}/files", token=token, raw=form,
                    headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
    check(st == 201, "upload a 300 KiB file on app2")
    fid = json.loads(body)["data"]["id"]
    name = json.loads(body)["data"]["file_name"]
    st, got = call(ports["app3"], "GET", f"/api/v1/projects/{pid}/files/{fid}", token=token)
    check(st == 200 and got == content, "download it from app3, byte for byte")
    st, part = call(ports["app1"], "GET", f"/uploads/{name}", headers={"Range": "bytes=10-19"})
    check(st == 206 and part == content[10:20], "a range of it from app1's /uploads")

    # Kill one instance amid a write load through the balancer.
    acked, failed, lock = [], [], threading.Lock()
    stop_at = time.time() + 6

    def writer(n):
        i = 0
        while time.time() < stop_at:
            i += 1
            st, body = call(lb, "POST", f"/api/v1/projects/{pid}/tasks",
                            {"title": f"load-{n}-{i}"}, token, timeout=15)
            with lock:
                if st == 201:
                    acked.append(json.loads(body)["data"]["id"])
                else:
                    failed.append(st)

    threads = [threading.Thread(target=writer, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    time.sleep(2)
    processes["app1"].send_signal(signal.SIGKILL)
    killed_at = len(acked)
    for t in threads:
        t.join()
    print(f"      {len(acked)} writes acknowledged ({killed_at} before the kill), "
          f"{len(failed)} answered otherwise {sorted(set(failed))}", flush=True)
    check(len(acked) > killed_at, "writes kept being acknowledged after app1 was killed")
    st, body = call(lb, "GET", f"/api/v1/projects/{pid}/tasks", token=token)
    have = {t["id"] for t in json.loads(body)["data"]}
    lost = [i for i in acked if i not in have]
    check(st == 200 and not lost, f"every acknowledged write is there ({len(acked)} of them)")
    with open(os.path.join(WORK, "result.json"), "w") as f:
        json.dump({"acknowledged": len(acked), "before_kill": killed_at,
                   "not_acknowledged": len(failed), "statuses": sorted(set(failed)),
                   "lost": len(lost)}, f)


try:
    main()
finally:
    stop_all()
