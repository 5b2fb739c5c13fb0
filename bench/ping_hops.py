#!/usr/bin/env python3
# Reads `perf script -F comm,tid,pid,time,event,trace` of raw_syscalls
# events on standard input; argv[1] names the processes ("PID=name,...").
# Each ping starts where alice's device reader returns with the request
# (a read of a whole packet followed on that thread by one that finds
# nothing, or a lone read) and ends where alice writes the answer to her
# device. In between it keeps the steps a packet takes: system calls that
# moved a packet (60 bytes and more), wake-ups handed to another thread
# (writes and reads of 1 or 8 bytes) and waits that ended on an event (poll
# and futex returns). Prints two pings as time lines (process, thread,
# call, when it returned, time in the call, time since the step before),
# then for the most common sequence of steps the median of every step.
import re
import statistics
import sys
from collections import Counter

NAMES = {0: "read", 1: "write", 7: "poll", 20: "writev", 19: "readv", 44: "sendto", 45: "recvfrom", 46: "sendmsg",
         47: "recvmsg", 299: "recvmmsg", 307: "sendmmsg", 202: "futex", 232: "epoll_wait", 281: "epoll_pwait",
         271: "ppoll", 441: "epoll_pwait2"}
DATA = {"read", "write", "writev", "readv", "sendto", "recvfrom", "sendmsg", "recvmsg", "recvmmsg", "sendmmsg"}
WAITS = {"poll", "ppoll", "futex", "epoll_wait", "epoll_pwait", "epoll_pwait2"}

procs = {}
for part in (sys.argv[1] if len(sys.argv) > 1 else "").split(","):
    if "=" in part:
        pid, name = part.split("=", 1)
        procs[int(pid)] = name

line_re = re.compile(r"^\s*(.+?)\s+(\d+)/(\d+)\s+([\d.]+):\s+(\S+):\s*(.*)$")
enter_re = re.compile(r"NR (\d+)")
exit_re = re.compile(r"NR (\d+) = (-?\d+)")

calls = []  # [t_enter, t_exit, proc, tid, name, ret]
open_calls = {}
for raw in sys.stdin:
    m = line_re.match(raw)
    if not m:
        continue
    _, pid, tid, t, event, trace = m.groups()
    pid, tid, t = int(pid), int(tid), float(t)
    if event == "raw_syscalls:sys_enter":
        e = enter_re.search(trace)
        if e:
            open_calls[tid] = t
    elif event == "raw_syscalls:sys_exit":
        e = exit_re.search(trace)
        if e:
            nr, ret = int(e.group(1)), int(e.group(2))
            t0 = open_calls.pop(tid, t)
            calls.append((t0, t, procs.get(pid, str(pid)), tid, NAMES.get(nr, "nr%d" % nr), ret))
calls.sort(key=lambda c: c[1])

# Thread aliases: process name and number in order of first appearance.
alias = {}
counts = Counter()


def who(c):
    key = (c[2], c[3])
    if key not in alias:
        counts[c[2]] += 1
        alias[key] = "%s.%d" % (c[2], counts[c[2]])
    return alias[key]


def is_step(c):
    name, ret = c[4], c[5]
    if name in ("recvmmsg", "sendmmsg"):
        return ret > 0
    if name in DATA:
        return ret >= 60 or ret in (1, 8)
    return name in WAITS and ret > 0


def kind(c):
    name, ret = c[4], c[5]
    if name in ("recvmmsg", "sendmmsg"):
        return "%s %d" % (name, ret)
    if name in DATA and ret in (1, 8):
        return name + "(wake)"
    if name in DATA and ret >= 60:
        return "%s %d" % (name, ret)
    return name


pings = []
n = len(calls)
i = 0
while i < n:
    c = calls[i]
    if c[2] == "alice" and c[4] == "read" and 60 <= c[5] <= 1600:
        # The device reader: the packet read after a poll on the same thread.
        j = i - 1
        while j >= 0 and not (calls[j][3] == c[3]):
            j -= 1
        if j >= 0 and calls[j][4] in WAITS and calls[j][5] > 0:
            start = j
            end = None
            for k in range(i + 1, min(n, i + 4000)):
                d = calls[k]
                if d[1] - c[1] > 0.02:
                    break
                if d[2] == "alice" and d[4] in ("write", "writev") and 60 <= d[5] <= 1600 and d[3] != c[3]:
                    end = k
                    break
            if end is not None:
                steps = [calls[start]] + [d for d in calls[i:end + 1] if is_step(d)]
                pings.append(steps)
                i = end
    i += 1

print("pings followed: %d" % len(pings))


def show(p):
    t0 = p[0][1]
    prev = t0
    for c in p:
        print("  %8.1f us  +%7.1f  %-8s %-16s (%.1f us in the call)" % ((c[1] - t0) * 1e6, (c[1] - prev) * 1e6, who(c),
                                                                      kind(c), (c[1] - c[0]) * 1e6))
        prev = c[1]
    print("  total %.1f us" % ((p[-1][1] - t0) * 1e6))


for p in pings[:2]:
    print("-- one ping")
    show(p)


def shape(p):
    return tuple((who(c), kind(c)) for c in p)


shapes = Counter(shape(p) for p in pings)
if shapes:
    common, count = shapes.most_common(1)[0]
    same = [p for p in pings if shape(p) == common]
    print("== medians over the %d of %d pings of the most common sequence (wait since the step before; time in the call)"
          % (count, len(pings)))
    for k, step in enumerate(common):
        gaps = [(p[k][1] - p[k - 1][1]) * 1e6 if k else 0.0 for p in same]
        durs = [(p[k][1] - p[k][0]) * 1e6 for p in same]
        print("  %2d %-8s %-18s +%7.1f us   (%.1f us in the call)" % (k, step[0], step[1], statistics.median(gaps),
                                                                       statistics.median(durs)))
    print("  total: median %.1f us" % statistics.median((p[-1][1] - p[0][1]) * 1e6 for p in same))
print("== all pings: total median %.1f us" % statistics.median((p[-1][1] - p[0][1]) * 1e6 for p in pings)
      if pings else "")
