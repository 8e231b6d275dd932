#!/usr/bin/env bash
# Start-up of the headless door: from starting `velquor --headless` to its
# first answer line (one command sent), against starting a program that only
# prints a line, in the same run. Rounds alternate the two; the figures are
# medians and the median of the per-pair ratios, with their spread. Goal: <= 2.5x.
# Usage: bench/headless_start_vs_print.sh [release build dir] [pairs]
set -euo pipefail
build="${1:-build/release}"
pairs="${2:-40}"
for b in "$build/velquor" "$build/bench/print_only"; do
  [ -x "$b" ] || { echo "build $b first (cmake --preset release; cmake --build build/release)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$build/velquor" "$build/bench/print_only" "$work" "$pairs" <<'PY'
import os, statistics, subprocess, sys, time
velquor, baseline, work, pairs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"), XDG_RUNTIME_DIR=work)
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)
request = b'{"id":1,"cmd":"get_platform","args":{}}\n'

def first_line(argv, stdin_bytes):
    start = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    if stdin_bytes:
        p.stdin.write(stdin_bytes)
        p.stdin.flush()
    line = p.stdout.readline()
    elapsed = time.perf_counter() - start
    p.stdin.close()
    p.wait()
    assert line.startswith(b'{"id":1,"ok"'), line
    return elapsed * 1000

ours_argv = [velquor, "--headless", "--data-dir", os.path.join(work, "vq")]
first_line(ours_argv, request)  # warm the page cache
first_line([baseline], None)
ours, base, ratios = [], [], []
for _ in range(pairs):
    o = first_line(ours_argv, request)
    b = first_line([baseline], None)
    ours.append(o); base.append(b); ratios.append(o / b)
print(f"start to first answer (median of {pairs} pairs): velquor --headless {statistics.median(ours):.1f} ms, "
      f"print-only {statistics.median(base):.1f} ms, ratio {statistics.median(ratios):.1f} "
      f"(spread {min(ratios):.1f}..{max(ratios):.1f}; goal <= 2.5: {'met' if statistics.median(ratios) <= 2.5 else 'NOT met'})")
PY
