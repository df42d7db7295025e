#!/usr/bin/env python3
"""Event benchmark: events delivered to a page listener by the program's event channel, against a bare WebKitGTK
program that evaluates the same dispatch call directly.

Both programs load the same page (bench/event_bench.html), served over http://127.0.0.1 by this script. The page
registers its listeners (through "plugin:event|listen" in the program; by hand in the bare program) and measures, per
round:

- ticks: events per second from the desktop side to one page listener: the page asks once, the desktop side emits
  COUNT events, the rate runs from the request to the last delivery;
- burst: COUNT emissions made by the page without waiting ("plugin:event|emit" in the program, a message each in the
  bare program) while it listens to them, from the first emission to the last delivery. For reference: the bare
  program's message is one-way, the program's emission a whole bridge call, bounded by the no-op calls below.

It also reads the UI process's resident set before the first measured round, right after the last one, and again one
second later, and, for reference, the rate of the same burst of no-op calls through the program's bridge, which
bounds the page burst. Runs alternate (bare, probe, bare, probe, ...); the figures are medians over every round of every run.

Builds nothing: build the targets bare_events and brevon_event_probe first. Needs a display:

    xvfb-run -a python3 bench/run_events.py build
"""

import argparse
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

RATE_RATIO_TARGET = 0.9
RSS_SETTLED_TARGET_KIB = 2 * 1024
PAGE_NAME = "event_bench.html"


class RunFailed(Exception):
    pass


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def serve_page(directory):
    handler = functools.partial(QuietHandler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_once(program, url, timeout):
    """Runs one program to its end; returns the results the page reported."""
    data_home = tempfile.mkdtemp(prefix="brevon-event-bench-data-")
    env = dict(os.environ)
    env.pop("NATIVE_WEBVIEW_AUTOMATION", None)
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env["XDG_DATA_HOME"] = data_home
    try:
        try:
            completed = subprocess.run([program, url], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                       timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            tail = (expired.stderr or b"").decode(errors="replace")[-2000:]
            raise RunFailed("%s: no result within %g s\n%s" % (os.path.basename(program), timeout, tail))
        tail = completed.stderr.decode(errors="replace")[-2000:]
        lines = [line for line in completed.stdout.decode(errors="replace").splitlines() if line.startswith("{")]
        if completed.returncode != 0 or not lines:
            raise RunFailed("%s exited with status %d%s\n%s" % (
                os.path.basename(program), completed.returncode, "" if lines else " and no result line", tail))
        results = json.loads(lines[-1])
        if "error" in results:
            raise RunFailed("%s: the page failed: %s\n%s" % (os.path.basename(program), results["error"], tail))
        return results
    finally:
        shutil.rmtree(data_home, ignore_errors=True)


def median_of(results, key):
    values = [value for result in results for value in result[key]]
    return statistics.median(values) if values else float("nan")


def median_rss(results, key):
    return statistics.median(result[key] - result["rss_start_kib"] for result in results)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", help="the CMake build directory holding bench/bare_events and "
                        "bench/brevon_event_probe")
    parser.add_argument("--runs", type=int, default=3, help="runs of each program, alternating (default 3)")
    parser.add_argument("--rounds", type=int, default=5, help="measured rounds per run (default 5)")
    parser.add_argument("--count", type=int, default=10000, help="events per round (default 10000)")
    parser.add_argument("--transport", choices=("scheme", "message"), default="scheme",
                        help="the program's bridge transport for the page's calls (default scheme)")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds a run may take (default 300)")
    parser.add_argument("--json", action="store_true", help="also print every run's raw results")
    arguments = parser.parse_args()

    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        parser.error("no display: run under xvfb-run -a")
    programs = {
        "bare": os.path.join(arguments.build_dir, "bench", "bare_events"),
        "probe": os.path.join(arguments.build_dir, "bench", "brevon_event_probe"),
    }
    for path in programs.values():
        if not os.access(path, os.X_OK):
            parser.error("%s is missing: build the bare_events and brevon_event_probe targets" % path)

    page_dir = tempfile.mkdtemp(prefix="brevon-event-bench-page-")
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), PAGE_NAME), page_dir)
    server = serve_page(page_dir)
    base = "http://127.0.0.1:%d/%s?count=%d&rounds=%d&transport=%s" % (
        server.server_address[1], PAGE_NAME, arguments.count, arguments.rounds, arguments.transport)
    results = {name: [] for name in programs}
    try:
        for run_index in range(arguments.runs):
            for name, path in programs.items():
                target = "bare" if name == "bare" else "brevon"
                try:
                    result = run_once(path, base + "&target=" + target, arguments.timeout)
                except RunFailed as failure:
                    print("run %d of %s failed: %s" % (run_index + 1, name, failure), file=sys.stderr)
                    return 2
                if arguments.json:
                    print("%s run %d: %s" % (name, run_index + 1, json.dumps(result)))
                results[name].append(result)
    finally:
        server.shutdown()
        shutil.rmtree(page_dir, ignore_errors=True)

    print()
    print("%d run(s) x %d round(s) of %d events; program transport: %s" % (
        arguments.runs, arguments.rounds, arguments.count, arguments.transport))
    print("%-36s %12s %12s %8s" % ("", "bare", "probe", "ratio"))
    ratios = {}
    for key, title in (("tick_rates", "desktop to page (events/s)"), ("burst_rates", "page burst (events/s)")):
        bare = median_of(results["bare"], key)
        probe = median_of(results["probe"], key)
        ratios[key] = probe / bare if bare else float("nan")
        print("%-36s %12.0f %12.0f %8.3f" % (title, bare, probe, ratios[key]))
    print("%-36s %12s %12.0f" % ("page burst of no-op calls (calls/s)", "-", median_of(results["probe"], "noop_rates")))
    for key, title in (("rss_after_burst_kib", "RSS after last burst - start (KiB)"),
                       ("rss_settled_kib", "RSS 1 s later - start (KiB)")):
        print("%-36s %12d %12d" % (title, median_rss(results["bare"], key), median_rss(results["probe"], key)))
    print("%-36s %12d %12d" % ("RSS at start (KiB)", statistics.median(r["rss_start_kib"] for r in results["bare"]),
                               statistics.median(r["rss_start_kib"] for r in results["probe"])))

    print()
    print("desktop-to-page rate ratio (probe / bare): %.3f  (target >= %.2f: %s)" % (
        ratios["tick_rates"], RATE_RATIO_TARGET, "met" if ratios["tick_rates"] >= RATE_RATIO_TARGET else "MISSED"))
    # The bare program evaluates dispatch calls itself and answers no call, so its page burst is one one-way message
    # per event; the program's is a whole bridge call each, bounded by the no-op calls. For reference only.
    noop = median_of(results["probe"], "noop_rates")
    print("page burst rate (reference, no target): probe / bare %.3f, probe / its no-op calls %.3f" % (
        ratios["burst_rates"], median_of(results["probe"], "burst_rates") / noop if noop else float("nan")))
    worst = max(result["rss_settled_kib"] - result["rss_start_kib"] for result in results["probe"])
    print("probe resident memory 1 s after the bursts, worst run: %+d KiB from its start  (target <= %d KiB: %s)" % (
        worst, RSS_SETTLED_TARGET_KIB, "met" if worst <= RSS_SETTLED_TARGET_KIB else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
