#!/usr/bin/env python3
"""Bridge transport benchmark: the program's page bridge against a bare WebKitGTK custom scheme and message handler.

Both programs load the same page (bench/bridge_bench.html), served over http://127.0.0.1 by this script. The page
measures, for each transport (custom scheme, script message handler): the round trip of a small call (p50 and p99
over at least 2000 sequential calls after a warm-up) and the throughput of 10 MiB bodies, raw bytes and JSON, echoed
(up and back), up only and down only (median of 5). The page reports its results to the program, which prints them
as one JSON line and exits. Runs alternate (bare, probe, bare, probe, ...); with several rounds each figure is the
median over the rounds.

Builds nothing: build the targets bare_bridge and brevon_bridge_probe first. Needs a display:

    xvfb-run -a python3 bench/run_bridge.py build
"""

import argparse
import functools
import http.server
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

SMALL_CALL_RATIO_TARGET = 1.10
RAW_SCHEME_THROUGHPUT_RATIO_TARGET = 0.9
PAGE_NAME = "bridge_bench.html"

TRANSPORTS = (("scheme", "custom scheme"), ("message", "message handler"))
SMALL_METRICS = (("p50_us", "small call p50 (us)"), ("p99_us", "small call p99 (us)"),
                 ("mean_us", "small call mean (us)"), ("min_us", "small call min (us)"))
BULK_METRICS = (("echo_raw_mib_s", "10 MiB raw echo (MiB/s)"), ("echo_json_mib_s", "10 MiB JSON echo (MiB/s)"),
                ("up_raw_mib_s", "10 MiB raw up (MiB/s)"), ("up_json_mib_s", "10 MiB JSON up (MiB/s)"),
                ("down_raw_mib_s", "10 MiB raw down (MiB/s)"), ("down_json_mib_s", "10 MiB JSON down (MiB/s)"))


class RunFailed(Exception):
    pass


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    # Cross-origin isolation gives the page a 20 us clock instead of a 1 ms one (the page's own timings are a check
    # on the desktop-side percentiles). The custom-scheme answers carry "Access-Control-Allow-Origin: *", which the
    # isolated page accepts.
    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def serve_page(directory):
    """Serves the directory on 127.0.0.1 (a free port) from a thread; returns the server."""
    handler = functools.partial(QuietHandler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_once(program, url, timeout, wrap=()):
    """Runs one program to its end; returns the results the page reported."""
    data_home = tempfile.mkdtemp(prefix="brevon-bridge-bench-data-")
    env = dict(os.environ)
    env.pop("NATIVE_WEBVIEW_AUTOMATION", None)
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env["XDG_DATA_HOME"] = data_home
    try:
        try:
            completed = subprocess.run(list(wrap) + [program, url], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                       timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            tail = (expired.stderr or b"").decode(errors="replace")[-2000:]
            raise RunFailed("%s: no result within %g s\n%s" % (os.path.basename(program), timeout, tail))
        tail = completed.stderr.decode(errors="replace")[-2000:]
        lines = [line for line in completed.stdout.decode(errors="replace").splitlines() if line.startswith("{")]
        if completed.returncode != 0 or not lines:
            raise RunFailed("%s exited with status %d%s\n%s" % (
                os.path.basename(program), completed.returncode, "" if lines else " and no result line", tail))
        try:
            results = json.loads(lines[-1])
        except ValueError as error:
            raise RunFailed("%s printed a result that is not JSON: %s" % (os.path.basename(program), error))
        if "error" in results:
            raise RunFailed("%s: the page failed: %s\n%s" % (os.path.basename(program), results["error"], tail))
        return results
    finally:
        shutil.rmtree(data_home, ignore_errors=True)


def metric(results, transport, key):
    """The median over the rounds of one figure; NaN when the page did not measure it (--page-args)."""
    values = []
    for result in results:
        block = result.get(transport, {})
        value = block.get("small", {}).get(key, block.get(key))
        if value is not None:
            values.append(value)
    return statistics.median(values) if values else float("nan")


def ratio(numerator, denominator):
    return numerator / denominator if denominator and denominator == denominator else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", help="the CMake build directory holding bench/bare_bridge and "
                        "bench/brevon_bridge_probe")
    parser.add_argument("--rounds", type=int, default=1, help="runs of each program, alternating (default 1)")
    parser.add_argument("--calls", type=int, default=2000, help="timed small calls per transport (at least 2000)")
    parser.add_argument("--repeats", type=int, default=5, help="timed 10 MiB calls per figure (default 5)")
    parser.add_argument("--timeout", type=float, default=900.0, help="seconds a run may take (default 900)")
    parser.add_argument("--json", action="store_true", help="also print every run's raw results")
    parser.add_argument("--only", choices=("bare", "probe"), help="run one program and print its raw results only")
    parser.add_argument("--page-args", default="", help="extra page query, for profiling one thing at a time: "
                        "parts=small,echo_raw,echo_json,up_raw,up_json,down_raw,down_json and/or "
                        "transports=scheme,message")
    parser.add_argument("--wrap", default="", help="a command line to run each program under (e.g. 'perf record "
                        "-g -o perf.data --')")
    arguments = parser.parse_args()

    if arguments.calls < 2000:
        parser.error("--calls must be at least 2000")
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        parser.error("no display: run under xvfb-run -a")
    programs = {
        "bare": os.path.join(arguments.build_dir, "bench", "bare_bridge"),
        "probe": os.path.join(arguments.build_dir, "bench", "brevon_bridge_probe"),
    }
    if arguments.only:
        programs = {arguments.only: programs[arguments.only]}
        arguments.json = True
    for path in programs.values():
        if not os.access(path, os.X_OK):
            parser.error("%s is missing: build the bare_bridge and brevon_bridge_probe targets" % path)

    page_dir = tempfile.mkdtemp(prefix="brevon-bridge-bench-page-")
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), PAGE_NAME), page_dir)
    server = serve_page(page_dir)
    base = "http://127.0.0.1:%d/%s?calls=%d&repeats=%d" % (server.server_address[1], PAGE_NAME, arguments.calls,
                                                           arguments.repeats)
    if arguments.page_args:
        base += "&" + arguments.page_args
    results = {name: [] for name in programs}
    try:
        for round_index in range(arguments.rounds):
            for name, path in programs.items():
                target = "bare" if name == "bare" else "brevon"
                try:
                    result = run_once(path, base + "&target=" + target, arguments.timeout,
                                      shlex.split(arguments.wrap))
                except RunFailed as failure:
                    print("round %d of %s failed: %s" % (round_index + 1, name, failure), file=sys.stderr)
                    return 2
                if arguments.json:
                    print("%s round %d: %s" % (name, round_index + 1, json.dumps(result)))
                results[name].append(result)
    finally:
        server.shutdown()
        shutil.rmtree(page_dir, ignore_errors=True)
    if arguments.only:
        return 0

    print()
    print("%d round(s); %d small calls per transport; 10 MiB bodies, median of %d; MiB/s counts one direction's body"
          % (arguments.rounds, arguments.calls, arguments.repeats))
    header = "%-26s" % ""
    for _, title in TRANSPORTS:
        header += " | %10s %10s %7s" % ("bare", "probe", "ratio")
    print("%-26s" % "" + "".join(" | %-29s" % title for _, title in TRANSPORTS))
    print(header)
    for key, title in SMALL_METRICS + BULK_METRICS:
        line = "%-26s" % title
        for transport, _ in TRANSPORTS:
            bare = metric(results["bare"], transport, key)
            probe = metric(results["probe"], transport, key)
            line += " | %10.1f %10.1f %7.3f" % (bare, probe, ratio(probe, bare))
        print(line)

    print()
    for transport, title in TRANSPORTS:
        value = ratio(metric(results["probe"], transport, "p50_us"), metric(results["bare"], transport, "p50_us"))
        met = value <= SMALL_CALL_RATIO_TARGET
        print("small-call p50 ratio, %s (probe / bare): %.3f  (target <= %.2f: %s)" % (
            title, value, SMALL_CALL_RATIO_TARGET, "met" if met else "MISSED"))
    value = ratio(metric(results["probe"], "scheme", "echo_raw_mib_s"), metric(results["bare"], "scheme",
                                                                               "echo_raw_mib_s"))
    print("10 MiB raw echo throughput ratio, custom scheme (probe / bare): %.3f  (target >= %.2f: %s)" % (
        value, RAW_SCHEME_THROUGHPUT_RATIO_TARGET, "met" if value >= RAW_SCHEME_THROUGHPUT_RATIO_TARGET else "MISSED"))
    for key, title in (("up_raw_mib_s", "up"), ("down_raw_mib_s", "down")):
        value = ratio(metric(results["probe"], "scheme", key), metric(results["bare"], "scheme", key))
        print("10 MiB raw %s throughput ratio, custom scheme (probe / bare): %.3f  (for reference)" % (title, value))
    return 0


if __name__ == "__main__":
    sys.exit(main())
