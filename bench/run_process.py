#!/usr/bin/env python3
"""Process commands benchmark: a spawned child's lines delivered to a page listener by the program, against a bare
GTK 3 + WebKitGTK 4.1 program that reads the same child and evaluates one script per line; and `execute` of a child
writing 64 MiB against the same child with its output thrown away by the shell.

Both programs load bench/process_bench.html, served over http://127.0.0.1 by this script. The page starts
`yes <79 x> | head -n 200000` (80-byte lines), counts the lines its listener receives and reports lines and seconds.
While the flood runs, this script samples the program's resident memory (VmRSS of the UI process) every 5 ms and
compares the peak with the level sampled when the page marked itself idle. The program then runs `execute` of
`yes <79 x> | head -c 64 MiB`; the program prints the time until the reply was built on the desktop side, the page
reports the time until it holds the reply. The baseline is `sh -c '<child> > /dev/null'` timed here after each
program run, beside the same child read through a pipe by this script and thrown away (the bound for any reader).

Builds nothing: build the targets bare_process and brevon_process_probe first. Needs a display:

    xvfb-run -a python3 bench/run_process.py build
"""

import argparse
import fcntl
import functools
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

RATE_RATIO_TARGET = 0.9
MEMORY_GROWTH_TARGET_MIB = 16
EXECUTE_RATIO_TARGET = 1.5
PAGE_NAME = "process_bench.html"


class RunFailed(Exception):
    pass


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_page(directory):
    handler = functools.partial(QuietHandler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def run_once(program, url, timeout):
    """Runs one program; returns (report, extra lines, idle RSS KiB, peak RSS KiB during the flood)."""
    data_home = tempfile.mkdtemp(prefix="process-bench-")
    env = dict(os.environ)
    env.pop("NATIVE_WEBVIEW_AUTOMATION", None)
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env["XDG_DATA_HOME"] = data_home
    try:
        child = subprocess.Popen([program, url], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        state = {"phase": None, "idle": None, "peak": 0, "report": None, "lines": []}

        def read_output():
            for line in child.stdout:
                line = line.rstrip("\n")
                if line.startswith("mark "):
                    state["phase"] = line[5:]
                    if state["phase"] == "idle":
                        state["idle"] = rss_kib(child.pid)
                elif line.startswith("report "):
                    state["report"] = json.loads(line[7:])
                else:
                    state["lines"].append(line)

        reader = threading.Thread(target=read_output, daemon=True)
        reader.start()
        deadline = time.monotonic() + timeout
        while child.poll() is None and time.monotonic() < deadline:
            if state["phase"] == "flood-start":
                value = rss_kib(child.pid)
                if value:
                    state["peak"] = max(state["peak"], value)
            time.sleep(0.005)
        if child.poll() is None:
            child.kill()
            child.wait()
            raise RunFailed(f"{program} did not finish within {timeout} s")
        reader.join(5)
        if child.returncode != 0 or state["report"] is None or "error" in state["report"]:
            raise RunFailed(f"{program} failed (status {child.returncode}): {state['report']}\n{child.stderr.read()}")
        return state
    finally:
        shutil.rmtree(data_home, ignore_errors=True)


def baseline_execute_ms(execute_bytes, runs):
    script = f"yes '{'x' * 79}' | head -c {execute_bytes} > /dev/null"
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        subprocess.run(["sh", "-c", script], check=True)
        times.append((time.perf_counter() - started) * 1000)
    return times


def pipe_floor_ms(execute_bytes, runs):
    """The same child with its output read through a pipe and thrown away (1 MiB pipe, 256 KiB reads, as `execute`
    reads): what any reader of a pipe costs the child, the lower bound of `execute`."""
    script = f"yes '{'x' * 79}' | head -c {execute_bytes}"
    times = []
    # One buffer read into again and again (os.read would allocate a fresh one per read).
    buffers = [bytearray(256 * 1024)]
    for _ in range(runs):
        started = time.perf_counter()
        child = subprocess.Popen(["sh", "-c", script], stdout=subprocess.PIPE)
        fd = child.stdout.fileno()
        try:
            fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 1 << 20)
        except OSError:
            pass
        while os.readv(fd, buffers):
            pass
        child.wait()
        times.append((time.perf_counter() - started) * 1000)
        child.stdout.close()
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build directory")
    parser.add_argument("--rounds", type=int, default=3, help="alternating runs of each program (medians)")
    parser.add_argument("--lines", type=int, default=200000)
    parser.add_argument("--execute-mib", type=int, default=64)
    parser.add_argument("--timeout", type=float, default=240)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        sys.exit("needs a display: run under xvfb-run -a")
    bare = os.path.join(args.build, "bench", "bare_process")
    probe = os.path.join(args.build, "bench", "brevon_process_probe")
    for program in (bare, probe):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build the targets bare_process and brevon_process_probe first")

    page_directory = tempfile.mkdtemp(prefix="process-page-")
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), PAGE_NAME), page_directory)
    server = serve_page(page_directory)
    execute_bytes = args.execute_mib * 1024 * 1024
    query = f"lines={args.lines}&execute_bytes={execute_bytes}"
    base_url = f"http://127.0.0.1:{server.server_address[1]}/{PAGE_NAME}?{query}"
    bare_rates, probe_rates, growths, built, held = [], [], [], [], []
    bare_loops, probe_loops, direct_rates = [], [], []
    baselines, floors = [], []
    try:
        for _ in range(args.rounds):
            result = run_once(bare, base_url + "&bare", args.timeout)
            report = result["report"]
            if report["lines"] != args.lines:
                raise RunFailed(f"bare page received {report['lines']} lines")
            bare_rates.append(report["lines"] / report["seconds"])
            bare_loops.append(report["page_loop_seconds"])

            result = run_once(probe, base_url, args.timeout)
            report = result["report"]
            if report["lines"] != args.lines:
                raise RunFailed(f"program page received {report['lines']} lines")
            if report["execute_stdout_length"] != execute_bytes:
                raise RunFailed(f"execute reply held {report['execute_stdout_length']} characters")
            probe_rates.append(report["lines"] / report["seconds"])
            probe_loops.append(report["page_loop_seconds"])
            direct_rates.append(report["direct_lines_per_second"])
            growths.append((result["peak"] - result["idle"]) / 1024)
            built.extend(float(line.split()[1]) for line in result["lines"] if line.startswith("execute_built_ms "))
            held.append(report["execute_page_ms"])
            # The baselines right after each program run, under the same load.
            baselines.extend(baseline_execute_ms(execute_bytes, 3))
            floors.extend(pipe_floor_ms(execute_bytes, 3))
    except RunFailed as failure:
        print(failure, file=sys.stderr)
        return 2
    finally:
        server.shutdown()
        shutil.rmtree(page_directory, ignore_errors=True)

    baseline = statistics.median(baselines)
    floor = statistics.median(floors)
    bare_rate = statistics.median(bare_rates)
    probe_rate = statistics.median(probe_rates)
    growth = max(growths)
    built_ms = statistics.median(built)
    held_ms = statistics.median(held)
    print(f"lines delivered to the page listener ({args.lines} lines of 80 bytes, median of {args.rounds}):")
    print(f"  bare      {bare_rate:12.0f} lines/s   runs: {', '.join(f'{r:.0f}' for r in bare_rates)}")
    print(f"  program   {probe_rate:12.0f} lines/s   runs: {', '.join(f'{r:.0f}' for r in probe_rates)}")
    print(f"  diagnostic: the program's web view fed as the bare program feeds its own "
          f"{statistics.median(direct_rates):12.0f} lines/s")
    print(f"  the page's own loop over the same {args.lines} listener calls: bare "
          f"{statistics.median(bare_loops) * 1000:.0f} ms, program {statistics.median(probe_loops) * 1000:.0f} ms")
    print(f"  program resident memory during the flood: at most {growth:.1f} MiB above idle "
          f"(runs: {', '.join(f'{g:.1f}' for g in growths)})")
    print(f"execute of a child writing {args.execute_mib} MiB:")
    print(f"  sh -c 'child > /dev/null'         {baseline:9.1f} ms   runs: {', '.join(f'{b:.1f}' for b in baselines)}")
    print(f"  child read through a pipe, unused {floor:9.1f} ms   runs: {', '.join(f'{f:.1f}' for f in floors)}")
    print(f"    ({floor / baseline:.2f} x the baseline: a reader that keeps nothing, the bound for any pipe reader)")
    print(f"  reply built on the desktop side   {built_ms:9.1f} ms   runs: {', '.join(f'{b:.1f}' for b in built)}")
    print(f"  reply held by the page            {held_ms:9.1f} ms   runs: {', '.join(f'{h:.1f}' for h in held)}")
    rate_ratio = probe_rate / bare_rate
    execute_ratio = built_ms / baseline
    print(f"rate program/bare {rate_ratio:.2f} (target >= {RATE_RATIO_TARGET}): "
          f"{'met' if rate_ratio >= RATE_RATIO_TARGET else 'MISSED'}")
    print(f"memory growth {growth:.1f} MiB (target <= {MEMORY_GROWTH_TARGET_MIB}): "
          f"{'met' if growth <= MEMORY_GROWTH_TARGET_MIB else 'MISSED'}")
    print(f"execute built/baseline {execute_ratio:.2f} (target <= {EXECUTE_RATIO_TARGET}): "
          f"{'met' if execute_ratio <= EXECUTE_RATIO_TARGET else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
