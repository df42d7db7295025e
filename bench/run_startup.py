#!/usr/bin/env python3
"""Start-up and memory benchmark: the program's window against a bare WebKitGTK window.

Both programs load the same small local page. A run's start-up time is the time from just before exec to the
"loaded <CLOCK_REALTIME ns>" line the program prints when the first page load has finished. Both then keep their
window open for a settling time (--settle-ms), so that both have painted the page, and exit. Its memory is the UI
process's own peak resident set (VmHWM), which both programs print as "peak <KiB>" just before they exit. Runs
alternate (bare, probe, bare, probe, ...) so that both programs see the same machine state.

Both programs also print "step <CLOCK_REALTIME ns> <name>" as they pass each step of their start-up; the timeline
printed at the end gives, for each program, the median time of each step from just before exec, and the median time
spent since the step before it.

Both programs run on the same D-Bus session bus, as they would on a desktop: by default one that this script starts
for the whole benchmark and ends afterwards (--bus own); --bus inherit keeps the caller's bus, --bus none runs both
without any session bus (GLib and libdbus then try to autolaunch one, which fails here, and pay for the attempt).

Builds nothing: build the targets bare_webview and brevon_startup_probe first. Needs a display:

    xvfb-run -a python3 bench/run_startup.py build
"""

import argparse
import contextlib
import os
import selectors
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

STARTUP_RATIO_TARGET = 1.05
MEMORY_DELTA_TARGET_MIB = 8.0
MIN_RUNS = 10

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Start-up benchmark</title>
<style>body { font: 15px sans-serif; margin: 2em; color: #222; } h1 { font-size: 1.4em; }</style>
</head>
<body>
<h1>Start-up benchmark</h1>
<p>A small local page. The measurement ends when its load has finished.</p>
<ul><li>one</li><li>two</li><li>three</li></ul>
</body>
</html>
"""


class RunFailed(Exception):
    pass


def run_once(program, url, settle_ms, timeout, bus_address=None):
    """Runs one program to its end; returns (start-up ms, own peak KiB, VmHWM KiB at load or None, wait4 ru_maxrss
    KiB, {step: ms}). bus_address: the session bus address the program gets; "" for none; None keeps the caller's
    environment."""
    data_home = tempfile.mkdtemp(prefix="brevon-bench-data-")
    env = dict(os.environ)
    if bus_address == "":
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    elif bus_address is not None:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
    env.pop("NATIVE_WEBVIEW_AUTOMATION", None)
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env["XDG_DATA_HOME"] = data_home
    stderr_file = tempfile.TemporaryFile()
    try:
        t0 = time.time_ns()
        process = subprocess.Popen([program, url, str(settle_ms)], stdout=subprocess.PIPE, stderr=stderr_file,
                                   env=env, start_new_session=True)
        try:
            output = OutputLines(process)
            loaded_ns, hwm_at_load, steps = read_loaded_line(
                output.until_end(timeout, "no 'loaded' line"), process.pid)
            peak = None
            if loaded_ns is not None:
                peak = read_peak_line(output.until_end(timeout, "did not end its output"))
            status, usage = wait_for_exit(process, timeout)
            wait_for_group_exit(process.pid, timeout)
        except BaseException:
            if process.returncode is None:
                process.kill()
                os.waitpid(process.pid, 0)
                process.returncode = -9
            raise
        finally:
            process.stdout.close()
        if status != 0 or loaded_ns is None or peak is None:
            stderr_file.seek(0)
            tail = stderr_file.read().decode(errors="replace")[-2000:]
            what = ("exited with status %d" % status if status != 0 else "exited without a 'loaded' line"
                    if loaded_ns is None else "exited without a 'peak' line")
            raise RunFailed("%s %s\n%s" % (os.path.basename(program), what, tail))
        timeline = {name: (ns - t0) / 1e6 for name, ns in steps}
        timeline["load finished"] = (loaded_ns - t0) / 1e6
        return (loaded_ns - t0) / 1e6, peak, hwm_at_load, usage.ru_maxrss, timeline
    finally:
        stderr_file.close()
        shutil.rmtree(data_home, ignore_errors=True)


class OutputLines:
    """The lines of a process's standard output as they arrive, read in turns: each turn has a deadline of its own and
    takes up where the last one stopped."""

    def __init__(self, process):
        self.process = process
        self.buffered = b""

    def until_end(self, timeout, waiting_for):
        """Yields lines to the end of the output; fails the run, naming what was `waiting_for`, when the output has
        not ended within `timeout` seconds of this turn's start."""
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            while True:
                while b"\n" in self.buffered:
                    line, self.buffered = self.buffered.split(b"\n", 1)
                    yield line.decode(errors="replace")
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise RunFailed("%s: %s within %g s" % (self.process.args[0], waiting_for, timeout))
                if not selector.select(remaining):
                    continue
                chunk = os.read(fd, 4096)
                if not chunk:
                    if self.buffered:
                        yield self.buffered.decode(errors="replace")
                        self.buffered = b""
                    return
                self.buffered += chunk


def read_loaded_line(lines, pid):
    """Reads lines until the "loaded <ns>" line or end of output; returns (ns or None, VmHWM KiB or None, the
    [(step name, ns)] seen before it)."""
    steps = []
    for line in lines:
        fields = line.split()
        if len(fields) == 2 and fields[0] == "loaded" and fields[1].isdigit():
            return int(fields[1]), read_high_water_mark(pid), steps
        if len(fields) >= 3 and fields[0] == "step" and fields[1].isdigit():
            steps.append((" ".join(fields[2:]), int(fields[1])))
    return None, None, steps


def read_peak_line(lines):
    """Reads the rest of the output to its end; returns the KiB of the "peak <KiB>" line, or None without one."""
    peak = None
    for line in lines:
        fields = line.split()
        if peak is None and len(fields) == 2 and fields[0] == "peak" and fields[1].isdigit() and int(fields[1]) > 0:
            peak = int(fields[1])
    return peak


def read_high_water_mark(pid):
    # The UI process's own peak so far, read when the load has finished.
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return None


def wait_for_exit(process, timeout):
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            return process.returncode, usage
        if time.monotonic() > deadline:
            raise RunFailed("%s: did not exit within %g s of loading" % (process.args[0], timeout))
        time.sleep(0.005)


class SessionBus:
    """A private D-Bus session bus for the whole benchmark, ended (with the services it started) on exit."""

    def __init__(self):
        self.process = None
        self.address = None

    def __enter__(self):
        if not shutil.which("dbus-daemon"):
            raise RunFailed("dbus-daemon is missing: install the dbus package, or run with --bus none")
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        line = self.process.stdout.readline().decode().strip()
        if not line:
            self.__exit__(None, None, None)
            raise RunFailed("dbus-daemon printed no address")
        self.address = line
        return self

    def __exit__(self, *exception):
        if self.process is None:
            return False
        # Its own process group holds the services the bus started (the accessibility bus and its registry).
        try:
            os.killpg(self.process.pid, 15)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, 9)
            self.process.wait()
        self.process.stdout.close()
        # The services leave once they see their bus go; those that do not within 5 s are killed.
        deadline = time.monotonic() + 5
        while group_exists(self.process.pid):
            if time.monotonic() > deadline:
                os.killpg(self.process.pid, 9)
                break
            time.sleep(0.05)
        self.process = None
        return False


def group_exists(group):
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def print_timeline(results):
    """Each program's steps in the order of their medians: median ms from exec, and median ms since the step before
    (the median of the per-run differences)."""
    print()
    print("start-up timeline (median ms from exec; + median ms since the step before)")
    for name, values in results.items():
        steps = values["steps"]
        order = sorted(steps, key=lambda step: statistics.median(steps[step]))
        print("  %s:" % name)
        previous = None
        for step in order:
            at = statistics.median(steps[step])
            if previous is None:
                since = at
            else:
                pairs = [b - a for a, b in zip(steps[previous], steps[step])]
                since = statistics.median(pairs) if len(pairs) == len(steps[step]) else at - statistics.median(
                    steps[previous])
            print("    %-30s %8.1f   +%7.1f" % (step, at, since))
            previous = step


def p90(values):
    return statistics.quantiles(values, n=10, method="inclusive")[8]


def mib(kib):
    return kib / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", help="the CMake build directory holding bench/bare_webview and "
                        "bench/brevon_startup_probe")
    parser.add_argument("--runs", type=int, default=15, help="measured runs of each program (at least %d; "
                        "default 15)" % MIN_RUNS)
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each program first, so neither "
                        "pays for a cold disk cache alone (default 1)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds a run may take to load, and then to "
                        "exit (default 60)")
    parser.add_argument("--bus", choices=("own", "inherit", "none"), default="own", help="the session bus of both "
                        "programs: one started for the benchmark (own, the default), the caller's (inherit), or none")
    parser.add_argument("--settle-ms", type=int, default=500, help="milliseconds each program keeps its window open "
                        "after the load, before it exits; its peak memory includes its first paint of the page, "
                        "which may come after the load (default 500)")
    parser.add_argument("--verbose", action="store_true", help="print every run")
    arguments = parser.parse_args()

    if arguments.runs < MIN_RUNS:
        parser.error("--runs must be at least %d" % MIN_RUNS)
    if arguments.settle_ms < 0:
        parser.error("--settle-ms must not be negative")
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        parser.error("no display: run under xvfb-run -a")
    programs = {
        "bare": os.path.join(arguments.build_dir, "bench", "bare_webview"),
        "probe": os.path.join(arguments.build_dir, "bench", "brevon_startup_probe"),
    }
    for path in programs.values():
        if not os.access(path, os.X_OK):
            parser.error("%s is missing: build the bare_webview and brevon_startup_probe targets" % path)

    if arguments.bus == "inherit" and not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        parser.error("--bus inherit: DBUS_SESSION_BUS_ADDRESS is not set")
    bus = SessionBus() if arguments.bus == "own" else contextlib.nullcontext()
    try:
        with bus:
            bus_address = {"own": getattr(bus, "address", None), "inherit": None, "none": ""}[arguments.bus]
            results = measure(programs, arguments, bus_address)
    except RunFailed as failure:
        print(failure, file=sys.stderr)
        return 2
    if results is None:
        return 2
    report(results, arguments)
    return 0


def wait_for_group_exit(group, timeout):
    """Waits until every process of the run's group (its web and network processes) has gone, so that one run's
    leftovers never share the processor with the next run's start."""
    deadline = time.monotonic() + timeout
    while group_exists(group):
        if time.monotonic() > deadline:
            os.killpg(group, 9)
            raise RunFailed("processes of group %d still running %g s after its leader exited" % (group, timeout))
        time.sleep(0.005)


def measure(programs, arguments, bus_address):
    """Runs the warm-up and measured runs; returns the results, or None when a run failed (after saying why)."""
    page_dir = tempfile.mkdtemp(prefix="brevon-bench-page-")
    try:
        page = os.path.join(page_dir, "index.html")
        with open(page, "w", encoding="utf-8") as file:
            file.write(PAGE)
        url = "file://" + page

        results = {name: {"ms": [], "peak": [], "maxrss": [], "hwm": [], "steps": {}} for name in programs}
        total = arguments.warmup + arguments.runs
        for index in range(total):
            measured = index >= arguments.warmup
            for name, path in programs.items():
                try:
                    ms, peak, hwm, maxrss, timeline = run_once(
                        path, url, arguments.settle_ms, arguments.timeout, bus_address)
                except RunFailed as failure:
                    print("run %d of %s failed: %s" % (index + 1, name, failure), file=sys.stderr)
                    return None
                if arguments.verbose:
                    print("%-6s %-5s %8.1f ms %8.1f MiB%s  (wait4 %.1f MiB)" % (
                        "run" if measured else "warmup", name, ms, mib(peak),
                        "" if hwm is None else "  (VmHWM at load %.1f MiB)" % mib(hwm), mib(maxrss)))
                if measured:
                    results[name]["ms"].append(ms)
                    results[name]["peak"].append(peak)
                    results[name]["maxrss"].append(maxrss)
                    if hwm is not None:
                        results[name]["hwm"].append(hwm)
                    for step, step_ms in timeline.items():
                        results[name]["steps"].setdefault(step, []).append(step_ms)
    finally:
        shutil.rmtree(page_dir, ignore_errors=True)
    return results


def report(results, arguments):
    bus = {"own": "a session bus of their own", "inherit": "the caller's session bus", "none": "no session bus"}
    print()
    print("%d measured runs each, alternating, after %d warm-up run(s) each; page %d bytes; %d ms open after the load; "
          "%s; load average %s" % (
        arguments.runs, arguments.warmup, len(PAGE.encode()), arguments.settle_ms, bus[arguments.bus],
        " ".join("%.2f" % value for value in os.getloadavg())))
    print("%-6s %12s %12s %12s %12s %16s %18s %16s" % ("", "median ms", "p90 ms", "min ms", "max ms",
                                                      "median peak MiB", "median HWM@load MiB", "median wait4 MiB"))
    for name, values in results.items():
        hwm = "%.1f" % mib(statistics.median(values["hwm"])) if values["hwm"] else "-"
        print("%-6s %12.1f %12.1f %12.1f %12.1f %16.1f %18s %16.1f" % (
            name, statistics.median(values["ms"]), p90(values["ms"]), min(values["ms"]), max(values["ms"]),
            mib(statistics.median(values["peak"])), hwm, mib(statistics.median(values["maxrss"]))))

    print_timeline(results)

    startup_ratio = statistics.median(results["probe"]["ms"]) / statistics.median(results["bare"]["ms"])
    memory_delta = mib(statistics.median(results["probe"]["peak"]) - statistics.median(results["bare"]["peak"]))
    print()
    print("start-up ratio (probe / bare, medians): %.3f  (target <= %.2f: %s)" % (
        startup_ratio, STARTUP_RATIO_TARGET, "met" if startup_ratio <= STARTUP_RATIO_TARGET else "MISSED"))
    print("peak memory delta (probe - bare, medians): %+.1f MiB  (target <= %.0f MiB: %s)" % (
        memory_delta, MEMORY_DELTA_TARGET_MIB, "met" if memory_delta <= MEMORY_DELTA_TARGET_MIB else "MISSED"))


if __name__ == "__main__":
    sys.exit(main())
