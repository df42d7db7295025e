#!/usr/bin/env python3
"""Window-getter benchmark: the round trip of plugin:window|inner_size from the page (a task on the worker pool whose
window work is posted to the main loop) against the small call of the bridge benchmark (plugin:bench|ping, answered
at once on the main thread), both through the custom scheme in the same program and page.

Builds nothing: build the target brevon_window_probe first. Needs a display:

    xvfb-run -a python3 bench/run_window.py build             # --runs N (medians over runs), --json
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

RATIO_TARGET = 1.25
PAGE_NAME = "window_bench.html"


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    # Cross-origin isolation gives the page a 20 us clock instead of a 1 ms one.
    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def run_once(program, url, timeout):
    data_home = tempfile.mkdtemp(prefix="brevon-window-bench-data-")
    env = dict(os.environ)
    env.pop("NATIVE_WEBVIEW_AUTOMATION", None)
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env["XDG_DATA_HOME"] = data_home
    try:
        completed = subprocess.run([program, url], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                   timeout=timeout)
    finally:
        shutil.rmtree(data_home, ignore_errors=True)
    lines = [line for line in completed.stdout.decode(errors="replace").splitlines() if line.startswith("{")]
    if completed.returncode != 0 or not lines:
        sys.stderr.write(completed.stderr.decode(errors="replace")[-2000:])
        raise SystemExit(2)
    results = json.loads(lines[-1])
    if "error" in results:
        sys.stderr.write("page error: %s\n" % results["error"])
        raise SystemExit(2)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build directory")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--blocks", type=int, default=10)
    parser.add_argument("--calls", type=int, default=300, help="calls per block")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--json", action="store_true", help="print the raw results too")
    arguments = parser.parse_args()

    program = os.path.join(arguments.build, "bench", "brevon_window_probe")
    if not os.access(program, os.X_OK):
        sys.exit("%s not found: build the target brevon_window_probe" % program)
    directory = os.path.dirname(os.path.abspath(__file__))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=directory))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/%s?blocks=%d&calls=%d" % (server.server_address[1], PAGE_NAME, arguments.blocks,
                                                          arguments.calls)
    runs = [run_once(program, url, arguments.timeout) for _ in range(arguments.runs)]
    server.shutdown()
    if arguments.json:
        print(json.dumps(runs, indent=1))

    def median(kind, key):
        return statistics.median(run[kind][key] for run in runs)

    print("%d runs x %d calls of each kind, page clock %d us" % (len(runs), runs[0]["calls"], runs[0]["clock_us"]))
    print("%-22s %10s %10s %10s" % ("", "p50 (us)", "p99 (us)", "mean (us)"))
    for kind, label in (("ping", "small call (ping)"), ("inner_size", "window inner_size")):
        print("%-22s %10.0f %10.0f %10.1f" % (label, median(kind, "p50_us"), median(kind, "p99_us"),
                                              median(kind, "mean_us")))
    for key, label in (("p50_us", "p50"), ("mean_us", "mean")):
        ratio = median("inner_size", key) / median("ping", key)
        print("inner_size / ping %-5s %.2f (target <= %.2f: %s)" % (label, ratio, RATIO_TARGET,
                                                                   "met" if ratio <= RATIO_TARGET else "MISSED"))


if __name__ == "__main__":
    main()
