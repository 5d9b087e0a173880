#!/usr/bin/env python3
"""The table of a benchmark run, from the files bench/run.sh leaves in its results directory.

  report.py --table DIR   print the table

Every figure comes from the files of this run: wrk's "@@RESULT" lines (bench/common.lua),
the server's access-log counts per scenario (*.status), the in-process references
(db_bench.json, Google Benchmark) and the memory samples of the upload and JSON-body
scenarios.
"""
import json
import os
import sys

MIB = 1 << 20


def wrk_result(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("@@RESULT "):
                r = json.loads(line[len("@@RESULT "):])
                r["rps"] = r["requests"] / (r["duration_us"] / 1e6) if r["duration_us"] else 0.0
                r["errors"] = (r["err_connect"] + r["err_read"] + r["err_write"] +
                               r["err_timeout"] + r["err_status"])
                return r
    raise SystemExit(f"report: no result line in {path}")


def log_status(path):
    """{(method, status): count} from the access-log slice of a scenario."""
    counts = {}
    if not os.path.exists(path):
        return counts
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[1].isdigit():
                counts[(parts[0], int(parts[1]))] = int(parts[2])
    return counts


def count_5xx(counts):
    return sum(n for (_, status), n in counts.items() if status >= 500)


def db_results(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        name = b["name"].split("/")[0]
        if b.get("error_occurred"):
            raise SystemExit(f"report: in-process benchmark {name} failed: {b.get('error_message')}")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        out[name] = {"ips": b["items_per_second"], "seconds": b["real_time"] * scale,
                     "threads": b.get("threads", 1)}
    return out


def read_env(path):
    out = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                if key:
                    out[key] = value
    return out


def fmt_rps(v):
    return f"{v:,.0f}" if v >= 100 else f"{v:,.1f}"


def fmt_ms(us):
    ms = us / 1000.0
    return f"{ms:.2f} ms" if ms < 100 else f"{ms:.0f} ms"


def table(res):
    meta = read_env(os.path.join(res, "meta.env"))
    cores = int(meta.get("cores", os.cpu_count() or 1))
    db = db_results(os.path.join(res, "db_bench.json"))
    w = {name[:-4]: wrk_result(os.path.join(res, name))
         for name in os.listdir(res) if name.endswith(".out")}
    st = {name[:-7]: log_status(os.path.join(res, name))
          for name in os.listdir(res) if name.endswith(".status")}

    rows = []
    notes = []

    def cpu_per_request(key, r):
        try:
            with open(os.path.join(res, key + ".cpu")) as f:
                ticks, hz = (int(x) for x in f.read().split())
        except (OSError, ValueError):
            return ""
        if not r or not r["requests"]:
            return ""
        return f"{ticks / hz / r['requests'] * 1e6:,.0f} us"

    def row(scenario, r, ref_name, ref_value, ratio, goal, met, errors=None, key=None):
        rows.append([scenario,
                     fmt_rps(r["rps"]) if r else "",
                     fmt_ms(r["p50_us"]) if r else "",
                     fmt_ms(r["p99_us"]) if r else "",
                     str(r["errors"] if errors is None else errors) if r else "",
                     cpu_per_request(key, r) if key else "",
                     ref_name, ref_value, ratio, goal, "yes" if met else "NO"])

    def throughput(scenario, key, ref_name, ref_rps, factor, extra_goal="", extra_ok=True,
                   no_5xx=False):
        r = w[key]
        ratio = r["rps"] / ref_rps if ref_rps else 0.0
        n5xx = count_5xx(st.get(key, {}))
        goal = f">= {factor:g} x ref" + (f"; {extra_goal}" if extra_goal else "")
        ok = ratio >= factor and extra_ok
        if no_5xx:
            goal += "; no 5xx"
            ok = ok and n5xx == 0
        if n5xx:
            notes.append(f"{scenario}: {n5xx} answers with status 5xx in the access log")
        row(scenario, r, ref_name, fmt_rps(ref_rps) + " /s", f"{ratio:.2f}", goal, ok, key=key)

    def have(*keys):
        return all(k in w for k in keys)

    threads = db["task_list"]["threads"]
    if have("health", "nginx_health"):
        throughput("GET /health", "health", "nginx return 200", w["nginx_health"]["rps"], 0.8)
    lst = w.get("task_list")
    if lst:
        throughput("GET task list (200 tasks)", "task_list", f"in-process list x{threads} thr",
                   db["task_list"]["ips"], 0.7, "p99 <= 20 ms", lst["p99_us"] <= 20000)
    if lst and have("task_list_gzip"):
        gz = w["task_list_gzip"]
        wire = gz["bytes"] / gz["requests"] if gz["requests"] else 0
        throughput("GET task list, gzip", "task_list_gzip", "task list, plain", lst["rps"], 0.5,
                   "<= 150 KB on the wire", 0 < wire <= 150000)
        plain_wire = lst["bytes"] / lst["requests"] if lst["requests"] else 0
        notes.append(f"task list on the wire (head and body): {wire / 1000:.1f} KB with gzip, "
                     f"{plain_wire / 1000:.1f} KB without")
    if have("task_read"):
        throughput("GET one task, all assoc.", "task_read", f"in-process read x{threads} thr",
                   db["task_read"]["ips"], 0.7)

    # 90 % list / 10 % create: the list's p99 against its read-only p99.
    if lst and have("mixed_list", "mixed_create"):
        ml, mc = w["mixed_list"], w["mixed_create"]
        n5xx = count_5xx(st.get("mixed", {}))
        total = ml["requests"] + mc["requests"]
        share = 100.0 * mc["requests"] / total if total else 0.0
        p99_ratio = ml["p99_us"] / lst["p99_us"] if lst["p99_us"] else 0.0
        rows.append(["90% list / 10% create", fmt_rps(ml["rps"] + mc["rps"]),
                     fmt_ms(ml["p50_us"]), fmt_ms(ml["p99_us"]), str(ml["errors"] + mc["errors"]),
                     "", "list p99 read-only", fmt_ms(lst["p99_us"]), f"{p99_ratio:.2f}",
                     "list p99 <= 1.5 x ref; no error",
                     "yes" if p99_ratio <= 1.5 and n5xx == 0 and ml["errors"] + mc["errors"] == 0
                     else "NO"])
        notes.append(f"90/10: creates were {share:.1f} % of {total} requests "
                     f"(create p50 {fmt_ms(mc['p50_us'])}, p99 {fmt_ms(mc['p99_us'])}); "
                     f"p50/p99 shown are the list's")
        if n5xx:
            notes.append(f"90/10: {n5xx} answers with status 5xx in the access log")

    if have("task_create"):
        r = w["task_create"]
        ref = db["task_insert"]["ips"]
        n5xx = count_5xx(st.get("task_create", {}))
        if n5xx:
            notes.append(f"POST task: {n5xx} answers with status 5xx in the access log")
        row("POST task", r, f"in-process insert x{threads} thr", fmt_rps(ref) + " /s",
            f"{r['rps'] / ref:.2f}" if ref else "", ">= 5,000 /s; p99 <= 20 ms; no error",
            r["rps"] >= 5000 and r["p99_us"] <= 20000 and r["errors"] == 0 and n5xx == 0,
            key="task_create")

    # Growth: the same project alone and among 100 others, one connection, so the mean
    # latency is 1 / throughput and the ratio is alone's throughput over the grown one's.
    for what, key in (("one task", "task"), ("task list", "list")):
        if not have(f"growth_alone_{key}", f"growth_grown_{key}"):
            continue
        alone, grown = w[f"growth_alone_{key}"], w[f"growth_grown_{key}"]
        ratio = alone["rps"] / grown["rps"] if grown["rps"] else float("inf")
        row(f"growth: {what}, +100 proj.", grown, "same, alone (1 conn)", fmt_ms(alone["mean_us"]),
            f"{ratio:.2f}", "latency <= 1.3 x ref", ratio <= 1.3)
        notes.append(f"growth, {what}: mean latency {fmt_ms(alone['mean_us'])} alone, "
                     f"{fmt_ms(grown['mean_us'])} with 100 more projects (one connection)")

    t_check = db["check_password"]["seconds"]
    bcrypt_limit = cores / t_check
    if have("login", "login_health"):
        throughput("POST login", "login", f"bcrypt {cores} cores / {t_check * 1000:.1f} ms",
                   bcrypt_limit, 0.9)
        probe = w["login_health"]
        row("  GET /health meanwhile", probe, "", "", "", "p99 <= 10 ms",
            probe["p99_us"] <= 10000)

    for size, key in (("1 MiB", "1m"), ("10 MiB", "10m")):
        if not have(f"nginx_{key}"):
            continue
        ref = w[f"nginx_{key}"]["rps"]
        if have(f"download_{key}"):
            throughput(f"GET {size} download route", f"download_{key}",
                       f"nginx sendfile {size}", ref, 0.5)
        if have(f"static_{key}"):
            throughput(f"GET {size} /uploads", f"static_{key}", f"nginx sendfile {size}", ref,
                       0.5)

    if have("uploads"):
        up = w["uploads"]
        rss = read_env(os.path.join(res, "uploads.rss"))
        idle = int(rss.get("idle_kib", "0")) * 1024
        reset = rss.get("hwm_reset") == "1"
        peak = int(rss.get("hwm_kib", "0")) * 1024 if reset else 0
        path = os.path.join(res, "uploads.samples")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                samples = [int(x) * 1024 for x in f.read().split() if x.isdigit()]
            if samples:
                peak = max(peak, max(samples))
        counts = st.get("uploads", {})
        created = sum(n for (m, s), n in counts.items() if m == "POST" and s == 201)
        n5xx = count_5xx(counts)
        if n5xx:
            notes.append(f"uploads: {n5xx} answers with status 5xx in the access log")
        growth = peak - idle
        rows.append(["40 x POST 10 MiB upload", fmt_rps(up["rps"]), fmt_ms(up["p50_us"]),
                     fmt_ms(up["p99_us"]), str(up["errors"]), "", "idle RSS",
                     f"{idle / MIB:.0f} MiB", f"+{growth / MIB:.0f} MiB",
                     "peak <= idle + 64 MiB; no error",
                     "yes" if growth <= 64 * MIB and up["errors"] == 0 and up["requests"] > 0
                     else "NO"])
        how = ("VmHWM after reset, and VmRSS sampled every 0.1 s" if reset
               else "VmRSS sampled every 0.1 s; VmHWM could not be reset")
        notes.append(f"uploads: {created} stored, peak RSS {peak / MIB:.0f} MiB ({how})")

    bodies = read_env(os.path.join(res, "json_bodies.rss"))
    for shape, what in (("login_numbers", 'login {"x":[1,1,...]}'),
                        ("task_objects", "task create [{},{},...]"),
                        ("task_arrays", "task update [[],[],...]")):
        if f"{shape}_peak_kib" not in bodies:
            continue
        idle = int(bodies[f"{shape}_idle_kib"]) * 1024
        peak = int(bodies[f"{shape}_peak_kib"]) * 1024
        after = int(bodies[f"{shape}_after_kib"]) * 1024
        growth = peak - idle
        kept = after - idle
        rows.append([f"16 x 1 MiB {what}", "", "", "", "", "", "idle RSS", f"{idle / MIB:.0f} MiB",
                     f"+{growth / MIB:.0f} MiB", "peak <= idle + 64 MiB; returned after",
                     "yes" if growth <= 64 * MIB and kept <= 16 * MIB else "NO"])
        notes.append(f"json_bodies {shape}: {int(bodies[f'{shape}_bytes']):,} B bodies, "
                     f"idle {idle / MIB:.1f} MiB, peak {peak / MIB:.1f} MiB, "
                     f"{after / MIB:.1f} MiB 2 s after; statuses {bodies[f'{shape}_statuses']}")

    for key in ("nginx_1m", "download_1m", "static_1m", "nginx_10m", "download_10m",
                "static_10m"):
        if have(key):
            notes.append(f"{key}: {w[key]['bytes'] / (w[key]['duration_us'] / 1e6) / 1e9:.2f} "
                         f"GB/s, p99 {fmt_ms(w[key]['p99_us'])}")
    if "check_password_all" in db:
        notes.append(f"bcrypt on all {db['check_password_all']['threads']} threads at once: "
                     f"{db['check_password_all']['ips']:.0f} /s (the limit assumes "
                     f"{bcrypt_limit:.0f} /s)")
    # What the opt-in metrics and the login throttle add per request, all threads at once.
    for key, what in (("metrics_record", "metrics recording"), ("login_throttle", "login throttle")):
        if key in db:
            per = db[key]["threads"] / db[key]["ips"] * 1e9
            notes.append(f"{what}: {per:.0f} ns per request on {db[key]['threads']} threads at once")

    head = ["scenario", "req/s", "p50", "p99", "errors", "server CPU/req", "reference", "ref",
            "ratio", "goal", "goal met"]
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    right = {1, 2, 3, 4, 5, 7, 8}

    def line(cells):
        return "| " + " | ".join(str(c).rjust(widths[i]) if i in right else str(c).ljust(widths[i])
                                 for i, c in enumerate(cells)) + " |"

    out = [f"Tarnwell benchmark: {cores} hardware threads ({meta.get('cpu', '?')}), "
           f"{meta.get('duration', '?')} s per scenario, wrk -t{meta.get('wrk_threads', '?')}, "
           f"64 connections unless named; load average before the run: "
           f"{meta.get('load_at_start', '?')}",
           line(head),
           "|" + "|".join("-" * (w_ + 2) for w_ in widths) + "|"]
    out += [line(r) for r in rows]
    out += ["", "Notes:"] + [f"- {n}" for n in notes]
    missed = [r[0].strip() for r in rows if r[-1] == "NO"]
    out.append("")
    out.append("Goals missed: " + (", ".join(missed) if missed else "none"))
    print("\n".join(out))


def main(argv):
    if len(argv) == 3 and argv[1] == "--table":
        table(argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
