"""What bench/run and bench/hostile share besides the documents: where
they keep their files, the two small programs they build, and how they
pin a command to one processor, time it and measure its memory."""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(HERE, "data")
TOOL = os.path.join(ROOT, "build", "renumber-footnotes")
BUILD_HINT = "cmake --preset default && cmake --build --preset default"


def built(source, *flags):
    """Builds bench/SOURCE into bench/data/ unless it is up to date."""
    src = os.path.join(HERE, source)
    exe = os.path.join(DATA, os.path.splitext(source)[0])
    os.makedirs(DATA, exist_ok=True)
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(src):
        subprocess.run(["c++", *flags, "-O2", "-o", exe, src], check=True)
    return exe


def peak_rss_helper():
    """The helper that measures a command's own peak memory."""
    return built("peak_rss.cpp")


def copy_loop():
    """The floor: a plain read/write copy in 1 MiB blocks."""
    return built("copy_loop.cpp", "-std=c++20")


def pinned(cpu, cmd):
    """cmd run on processor CPU alone, through taskset."""
    return ["taskset", "-c", str(cpu)] + list(cmd)


def timed(cmd, out_path, err_path=os.devnull, pause=0):
    """The wall time and the CPU time (user + system, all its threads) of
    cmd, its output written to out_path, run after PAUSE seconds idle; the
    benchmark stops if cmd fails."""
    time.sleep(pause)
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        child = subprocess.Popen(cmd, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("benchmark: %s failed" % " ".join(cmd))
    return elapsed, usage.ru_utime + usage.ru_stime


def peak_rss_kib(helper, cmd, out_path=os.devnull, err_path=os.devnull, pinned_to=None):
    """Runs cmd once, on processor PINNED_TO if given, and returns its exit
    status and peak resident memory in KiB."""
    # Named after this process, so that bench/run and bench/hostile may
    # run side by side.
    report = os.path.join(DATA, "rss-%d.txt" % os.getpid())
    run = [helper, report] + cmd
    if pinned_to is not None:
        run = pinned(pinned_to, run)
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        status = subprocess.run(run, stdout=out, stderr=err).returncode
    with open(report) as f:
        kib = int(f.read())
    os.unlink(report)
    return status, kib
