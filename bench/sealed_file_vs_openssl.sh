#!/usr/bin/env bash
# Sealed-file throughput against `openssl speed -evp aes-256-gcm` at the same
# sizes, in one run: each round runs both sides in turn, and the figure is
# the median over the rounds of ours / openssl (bytes per second).
#   seal 1 KB       BM_Seal (fresh buffer, fresh nonce)   vs  -aead (TLS-like: nonce, AAD, tag per call)
#   seal 64 MiB     BM_SealInPlace (received buffer)      vs  plain EVP encrypt of a kept buffer (in place)
#   open 64 MiB     BM_OpenInPlace (read buffer)          vs  -decrypt of a kept buffer
#   seal 64 MiB     BM_SealFresh (the vault's save: a buffer made for the call
#                   and given back after it, as in the app)                    vs  -aead
#   open 64 MiB     BM_OpenFresh (the vault's read: the file read into a buffer
#                   made for the call and opened there, given back after it
#                   as in the app; the file read is ours alone)                vs  -aead -decrypt
#   fresh 64 MiB    BM_FreshBuffer (a buffer made, touched and given back):
#                   the room's own cost, and so the best the fresh cases can reach
#   get 64 MiB      BM_VaultGet (the whole vault read, the value handed over as
#                   a string): for information, no goal                      vs  -aead -decrypt
# Goal: the kept-buffer ratios >= 0.9, the fresh-buffer ones >= 0.75. Each ratio is the median of the
# per-round ratios, printed with their spread.
# Clocks and threads: both sides are timed by the wall clock (ours from the
# benchmark's real time, openssl with -elapsed), each on one thread (ours:
# the calling thread, openssl speed without -multi), both pinned to the same
# CPU, so the sealed-file code cannot borrow a second core and openssl's
# figure counts the time it lost to other programs as ours does. Within a
# round the side that runs first alternates. The load average is printed
# before and after the run.
# Usage: bench/sealed_file_vs_openssl.sh [release build dir] [rounds]
set -euo pipefail
build="${1:-build/release}"
rounds="${2:-5}"
bin="$build/bench/bench_sealed_file"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build build/release --target bench_sealed_file)" >&2; exit 1; }

cpu="${BENCH_CPU:-2}"
echo "both sides on CPU $cpu, one thread each (ours: the calling thread; openssl speed: no -multi), wall clock"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ours() {  # benchmark name, size -> bytes per second by the wall clock
  taskset -c "$cpu" "$bin" --benchmark_filter="^$1/$2(/real_time)?\$" --benchmark_min_time=1 --benchmark_format=json 2>/dev/null |
    python3 -c '
import json, sys
r = json.load(sys.stdin)["benchmarks"][0]
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[r["time_unit"]]
print(int(sys.argv[1]) / (r["real_time"] * scale))' "$2"
}
theirs() {  # size, extra openssl options -> bytes per second by the wall clock
  local size="$1"; shift
  taskset -c "$cpu" openssl speed -elapsed -evp aes-256-gcm -seconds 1 -bytes "$size" "$@" 2>/dev/null |
    awk '/^AES-256-GCM|^aes-256-gcm/ {v=$NF; sub(/k$/,"",v); print v*1000}'
}

# label, benchmark, size, goal ("-": none), openssl options (":" for a space)
cases=("seal_1KB BM_Seal 1024 0.9 -aead" "seal_64MiB BM_SealInPlace 67108864 0.9"
       "open_64MiB BM_OpenInPlace 67108864 0.9 -decrypt" "seal_64MiB_fresh BM_SealFresh 67108864 0.75 -aead"
       "open_64MiB_fresh BM_OpenFresh 67108864 0.75 -aead:-decrypt"
       "vault_get_64MiB BM_VaultGet 67108864 - -aead:-decrypt")
echo "before: $(uptime)"
# Round by round, every case once, the two sides in turn: the machine's load
# shifts across the run alike for every case.
for r in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    read -r label name size goal extra <<<"$c"
    if [ $((r % 2)) -eq 1 ]; then
      o="$(ours "$name" "$size")"; t="$(theirs "$size" ${extra//:/ })"
    else
      t="$(theirs "$size" ${extra//:/ })"; o="$(ours "$name" "$size")"
    fi
    echo "$label $goal $o $t" >>"$work/pairs"
  done
  ours BM_FreshBuffer 67108864 >>"$work/fresh"
done
echo "after:  $(uptime)"
python3 - "$work/pairs" "$work/fresh" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, goal, ours, theirs = line.split()
    rows.setdefault((label, goal), []).append((float(ours), float(theirs)))
print(f"{'case':<18}{'ours MB/s':>12}{'openssl MB/s':>14}{'ratio':>8}  {'spread':<12} {'goal':<15}"
      f"(median of {len(next(iter(rows.values())))} pairs, wall clock, one thread each)")
for (label, goal), pairs in rows.items():
    ratios = [o / t for o, t in pairs]
    ratio = statistics.median(ratios)
    verdict = "no goal" if goal == "-" else f">= {float(goal):.2f} {'met' if ratio >= float(goal) else 'NOT met'}"
    print(f"{label:<18}{statistics.median(o for o, _ in pairs) / 1e6:>12.0f}{statistics.median(t for _, t in pairs) / 1e6:>14.0f}"
          f"{ratio:>8.2f}  {min(ratios):.2f}..{max(ratios):.2f}   {verdict}")
# The fresh cases pay for their room before any crypto: the best ratio a
# pass over a fresh buffer can reach is openssl's time over openssl's time
# plus that room's.
fresh_rate = statistics.median(float(line) for line in open(sys.argv[2]))
size = 64 << 20
print(f"fresh 64 MiB buffer: {size / fresh_rate * 1e3:.1f} ms to make and give back (the system's zero-fill)")
for label in ("seal_64MiB_fresh", "open_64MiB_fresh"):
    pairs = next(p for (l, _), p in rows.items() if l == label)
    theirs_s = size / statistics.median(t for _, t in pairs)
    print(f"  best reachable for {label}: {theirs_s / (theirs_s + size / fresh_rate):.2f}")
PY
