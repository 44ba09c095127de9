#!/usr/bin/env python3
"""Starts a program and times the lines it writes to standard error.

The clock starts just before the process is spawned and each mark is taken
as its line arrives, so the shell's own work (expanding a long file list,
forking a poll loop) is not counted.  Once the last mark has come, waits
SETTLE seconds, reads the resident and peak memory from /proc, sends
SIGTERM and waits for the exit.  Prints one line: the milliseconds to each
mark, then the resident and peak kilobytes.  Standard error goes on to
ERR_FILE.

Usage: timed_start.py ERR_FILE SETTLE MARK [MARK...] -- PROGRAM [ARGS...]
"""
import os
import signal
import subprocess
import sys
import time


def memory(pid):
    rss = peak = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("VmHWM:"):
                peak = int(line.split()[1])
    return rss, peak


def main():
    sep = sys.argv.index("--")
    err_file, settle, marks = sys.argv[1], float(sys.argv[2]), sys.argv[3:sep]
    command = sys.argv[sep + 1:]
    with open(err_file, "wb") as err:
        start = time.monotonic()
        proc = subprocess.Popen(command, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
        times = []
        for raw in iter(proc.stderr.readline, b""):
            now = time.monotonic()
            err.write(raw)
            if marks[len(times)].encode() in raw:
                times.append((now - start) * 1000)
                if len(times) == len(marks):
                    break
        if len(times) < len(marks):
            sys.exit(f"{command[0]} ended before '{marks[len(times)]}'")
        time.sleep(settle)
        rss, peak = memory(proc.pid)
        proc.send_signal(signal.SIGTERM)
        # Keep draining so that the program never blocks on a full pipe.
        for raw in iter(proc.stderr.readline, b""):
            err.write(raw)
        proc.wait()
    print(" ".join(f"{t:.0f}" for t in times), rss, peak)


if __name__ == "__main__":
    main()
