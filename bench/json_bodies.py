#!/usr/bin/env python3
"""Resident memory of the server while it reads JSON bodies of the shapes that cost most.

  json_bodies.py BASE PID TOKEN PROJECT_ID TASK_ID OUT

For each shape, 16 requests of about 1 MiB each are sent at once, three rounds in a row: a
login whose unread key holds [1,1,1,...] (each with an e-mail of its own), a task create whose body is [{},{},...] and a task
update whose body is [[],[],...]. Before each shape the peak (VmHWM) is reset through
clear_refs where the kernel allows it, and VmRSS is sampled every 20 ms as well. Writes
"<shape>_<figure>=<value>" lines to OUT: idle, peak and after (2 s after the last answer)
in KiB, and the statuses seen.
"""
import http.client
import sys
import threading
import time
from urllib.parse import urlparse

BODY = 1_040_000  # under the 1 MiB limit of JSON bodies
CONCURRENT = 16
ROUNDS = 3


def repeat_to(prefix, item, suffix, size):
    n = (size - len(prefix) - len(suffix)) // (len(item) + 1)
    return (prefix + ",".join([item] * n) + suffix).encode()


def rss(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def send(base, method, path, body, token, statuses, lock):
    u = urlparse(base)
    c = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    try:
        c.request(method, path, body=body, headers=headers)
        status = c.getresponse().status
    except OSError as e:
        status = type(e).__name__
    finally:
        c.close()
    with lock:
        statuses[status] = statuses.get(status, 0) + 1


def main(argv):
    base, pid, token, project, task, out = argv[1:7]
    # Each login names an e-mail of its own, so the login throttle (per e-mail and client)
    # lets every one of them be read.
    numbers = repeat_to('{"x":[', "1", '],"email":"a00@example.com","password":"x"}', BODY)
    logins = [numbers.replace(b'"a00@', f'"a{i:02d}@'.encode()) for i in range(ROUNDS * CONCURRENT)]
    shapes = [
        ("login_numbers", "POST", "/api/v1/auth/login", None, logins),
        ("task_objects", "POST", f"/api/v1/projects/{project}/tasks", token,
         repeat_to("[", "{}", "]", BODY)),
        ("task_arrays", "PUT", f"/api/v1/projects/{project}/tasks/{task}", token,
         repeat_to("[", "[]", "]", BODY)),
    ]
    lines = []
    for name, method, path, auth, body in shapes:
        time.sleep(1)
        idle = rss(pid, "VmRSS")
        try:
            with open(f"/proc/{pid}/clear_refs", "w") as f:
                f.write("5")
            reset = 1
        except OSError:
            reset = 0
        peak = idle
        statuses = {}
        lock = threading.Lock()
        done = threading.Event()

        def sample():
            nonlocal peak
            while not done.is_set():
                peak = max(peak, rss(pid, "VmRSS"))
                time.sleep(0.02)

        sampler = threading.Thread(target=sample)
        sampler.start()
        bodies = body if isinstance(body, list) else [body] * (ROUNDS * CONCURRENT)
        for r in range(ROUNDS):
            threads = [threading.Thread(target=send,
                                        args=(base, method, path, bodies[r * CONCURRENT + i],
                                              auth, statuses, lock))
                       for i in range(CONCURRENT)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        done.set()
        sampler.join()
        if reset:
            peak = max(peak, rss(pid, "VmHWM"))
        time.sleep(2)
        after = rss(pid, "VmRSS")
        shown = ",".join(f"{k}x{v}" for k, v in sorted(statuses.items(), key=str))
        lines += [f"{name}_bytes={len(bodies[0])}", f"{name}_idle_kib={idle}",
                  f"{name}_peak_kib={peak}", f"{name}_after_kib={after}",
                  f"{name}_hwm_reset={reset}", f"{name}_statuses={shown}"]
        print(f"{name}: {len(bodies[0])} B x {CONCURRENT} x {ROUNDS}: idle {idle} KiB, peak {peak} KiB,"
              f" after {after} KiB; statuses {shown}", file=sys.stderr)
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv)
