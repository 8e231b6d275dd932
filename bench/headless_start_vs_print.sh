#!/usr/bin/env bash
# Start-up of the headless door: from starting `velquor --headless` to its
# first answer line (one command sent), against starting a program that only
# prints a line. A small C timer (bench/start_driver.c) starts both with
# posix_spawn, alternately, all on one CPU; the figures are medians and the
# median of the per-pair ratios, with their spread. Goal: <= 5x.
# Usage: bench/headless_start_vs_print.sh [release build dir] [pairs]
set -euo pipefail
build="${1:-build/release}"
pairs="${2:-40}"
for b in "$build/velquor" "$build/bench/print_only" "$build/bench/start_driver"; do
  [ -x "$b" ] || { echo "build $b first (cmake --preset release -DVELQUOR_BENCH=ON; cmake --build build/release)" >&2; exit 1; }
done

cpu="${BENCH_CPU:-2}"
echo "pinned to CPU $cpu (the timer and both programs)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" \
  taskset -c "$cpu" "$build/bench/start_driver" "$pairs" \
  '{"id":1,"cmd":"get_platform","args":{}}' "$build/velquor" --headless --data-dir "$work/vq" \
  -- - "$build/bench/print_only" > "$work/times"
python3 - "$work/times" "$pairs" <<'PY'
import statistics, sys
rows = [tuple(map(float, l.split())) for l in open(sys.argv[1])]
ours, base = [a for a, _ in rows], [b for _, b in rows]
ratios = [a / b for a, b in rows]
med = statistics.median(ratios)
print(f"start to first answer (median of {len(rows)} pairs): velquor --headless {statistics.median(ours):.2f} ms "
      f"(spread {min(ours):.2f}..{max(ours):.2f}), print-only {statistics.median(base):.2f} ms "
      f"(spread {min(base):.2f}..{max(base):.2f}); ratio {med:.2f} (spread {min(ratios):.2f}..{max(ratios):.2f}; "
      f"goal <= 5: {'met' if med <= 5 else 'NOT met'})")
PY
