#!/usr/bin/env python3
"""Prints the include graph of src/ by directory and fails on a cycle, of files or of
directories. (The build refuses an include against the declared layering already; this
shows the whole graph.)"""
import pathlib, re, sys

src = pathlib.Path(__file__).resolve().parent.parent / "src"
edges = {}
for f in sorted(src.rglob("*")):
    if f.suffix not in (".h", ".cpp"):
        continue
    name = f.relative_to(src).as_posix()
    edges[name] = [m for m in re.findall(r'^\s*#\s*include\s*"([^"]+)"', f.read_text(), re.M)
                   if (src / m).exists()]

def directory(path):
    return path.split("/")[0] if "/" in path else "."

def find_cycle(graph):
    state, stack = {}, []
    def visit(n):
        state[n] = 1; stack.append(n)
        for m in graph.get(n, ()):
            if state.get(m) == 1:
                return stack[stack.index(m):] + [m]
            if m not in state and (c := visit(m)):
                return c
        state[n] = 2; stack.pop()
        return None
    for n in graph:
        if n not in state and (c := visit(n)):
            return c
    return None

dirs = {}
for f, targets in edges.items():
    if f == "main.cpp":
        continue
    for t in targets:
        if directory(t) != directory(f):
            dirs.setdefault(directory(f), set()).add(directory(t))
for d in sorted(dirs):
    print(f"{d:8} -> {' '.join(sorted(dirs[d]))}")
bad = False
for what, graph in (("files", edges), ("directories", dirs)):
    cycle = find_cycle(graph)
    if cycle:
        print(f"cycle of {what}: {' -> '.join(cycle)}")
        bad = True
    else:
        print(f"no cycle of {what} ({len(graph)} nodes)")
sys.exit(1 if bad else 0)
