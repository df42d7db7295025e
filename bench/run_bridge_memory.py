#!/usr/bin/env python3
"""Bridge memory benchmark: the program's UI process around one large call on each transport.

Runs the program (bench/brevon_bridge_probe) on bench/bridge_bench.html with memory=<MiB>. For each transport and each
body kind (raw bytes, which the message handler carries as a JSON array of numbers, and a JSON string of that size),
the page sends one call to a command that takes the body and answers null, and the program reports its resident size
before the call, its peak during it, its size two seconds after it, and the longest time its main thread did not get
round to a 5 ms ticker. Targets: peak growth at most 4 x the body, back to within 16 MiB of the size before, and the
main thread busy for at most a few hundred ms per 10 MiB.

    xvfb-run -a python3 bench/run_bridge_memory.py build --mib 100
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bridge  # noqa: E402

PEAK_FACTOR_TARGET = 4.0
AFTER_MIB_TARGET = 16.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--mib", type=int, default=100, help="body size in MiB (default 100)")
    parser.add_argument("--transports", default="scheme,message")
    parser.add_argument("--timeout", type=float, default=900.0)
    arguments = parser.parse_args()
    program = os.path.join(arguments.build_dir, "bench", "brevon_bridge_probe")
    if not os.access(program, os.X_OK):
        parser.error("%s is missing: build the brevon_bridge_probe target" % program)

    page_dir = tempfile.mkdtemp(prefix="brevon-bridge-memory-page-")
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), run_bridge.PAGE_NAME), page_dir)
    server = run_bridge.serve_page(page_dir)
    url = "http://127.0.0.1:%d/%s?target=brevon&memory=%d&transports=%s" % (
        server.server_address[1], run_bridge.PAGE_NAME, arguments.mib, arguments.transports)
    try:
        results = run_bridge.run_once(program, url, arguments.timeout)
    except run_bridge.RunFailed as failure:
        print("run failed: %s" % failure, file=sys.stderr)
        return 2
    finally:
        server.shutdown()
        shutil.rmtree(page_dir, ignore_errors=True)

    print("%d MiB bodies; resident sizes of the UI process in MiB" % arguments.mib)
    print("%-34s %8s %8s %8s %8s %8s %9s %10s" % ("", "before", "peak", "growth", "x body", "after", "after-bef",
                                                 "main gap ms"))
    for transport, title in run_bridge.TRANSPORTS:
        for kind in ("raw", "json"):
            entry = results.get(transport, {}).get(kind)
            if not entry:
                continue
            before = entry["before_kib"] / 1024
            peak = entry["peak_kib"] / 1024
            after = entry["after_kib"] / 1024
            growth = peak - before
            print("%-34s %8.0f %8.0f %8.0f %8.2f %8.0f %9.0f %10d" % (
                "%s, %s (call %d ms)" % (title, kind, entry["call_ms"]), before, peak, growth, growth / arguments.mib,
                after, after - before, entry["max_main_gap_ms"]))
            if transport == "message" and kind == "raw":
                # The page's transport posts the bytes as a JSON list of numbers; the page's pattern repeats every
                # 256 bytes and holds each byte value once.
                text_mib = arguments.mib * sum(len(str(value)) + 1 for value in range(256)) / 256
                print("    posted as a %.0f MiB list of numbers: peak growth %.2f x that text" % (
                    text_mib, growth / text_mib))
            print("    peak growth <= %.0f x body: %s; after within %.0f MiB of before: %s" % (
                PEAK_FACTOR_TARGET, "met" if growth <= PEAK_FACTOR_TARGET * arguments.mib else "MISSED",
                AFTER_MIB_TARGET, "met" if after - before <= AFTER_MIB_TARGET else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
