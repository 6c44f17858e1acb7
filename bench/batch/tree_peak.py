#!/usr/bin/env python3
"""Runs a command and reports the peak of the resident memory of its whole process tree.

Usage: tree_peak.py OUT_FILE COMMAND [ARG...]. The command's standard output is passed through;
OUT_FILE gets the peak, in bytes, summed over the process and every descendant (proportional set
size, so shared libraries count once), sampled every 10 ms.
"""
import os, subprocess, sys, time

def children_of():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(name))
    return kids

def pss(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0

def tree_pss(root):
    kids, total, stack = children_of(), 0, [root]
    while stack:
        pid = stack.pop()
        total += pss(pid)
        stack.extend(kids.get(pid, []))
    return total

out, command = sys.argv[1], sys.argv[2:]
process = subprocess.Popen(command)
peak = 0
while process.poll() is None:
    peak = max(peak, tree_pss(process.pid))
    time.sleep(0.01)
with open(out, "w") as f:
    f.write(f"{peak}\n")
sys.exit(process.returncode)
