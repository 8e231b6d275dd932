#!/usr/bin/env bash
# Sealed-file throughput against `openssl speed -evp aes-256-gcm` at the same
# sizes, in one run: each round runs ours, then openssl, and the figure is the
# median over the rounds of ours / openssl (bytes per second).
#   seal 1 KB       BM_Seal (fresh buffer, fresh nonce)   vs  -aead (TLS-like: nonce, AAD, tag per call)
#   seal 64 MiB     BM_SealInPlace (received buffer)      vs  plain EVP encrypt of a kept buffer (in place)
#   open 64 MiB     BM_OpenInPlace (read buffer)          vs  -decrypt of a kept buffer
#   seal 64 MiB     BM_SealFresh (the vault's save: a buffer made for the call,
#                   its room reused as the app reuses it)                      vs  -aead
#   open 64 MiB     BM_OpenFresh (the vault's read: the file read into a buffer
#                   made for the call and opened there, its room reused from
#                   the large block cache as in the app; the read is ours alone,
#                   done ahead on a second thread, so timed by the wall clock) vs  -aead -decrypt
#   get 64 MiB      BM_VaultGet (the whole vault read, the value handed over as
#                   a string): for information, no goal                      vs  -aead -decrypt
# Goal: every ratio but the last >= 0.9. Each ratio is the median of the
# per-round ratios, printed with their spread.
# Clocks: `openssl speed` divides by its own user CPU time, so time it lost
# to other programs does not count against it. Rows of ours timed by the
# wall clock (two threads) count such time; on a busy machine they read low
# against it. For those rows the goal is still judged against openssl's CPU
# time; openssl is also run with -elapsed (wall clock on both sides) and that
# ratio is printed for information. The load average is printed before and
# after the run.
# Usage: bench/sealed_file_vs_openssl.sh [release build dir] [rounds]
set -euo pipefail
build="${1:-build/release}"
rounds="${2:-5}"
bin="$build/bench/bench_sealed_file"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build build/release --target bench_sealed_file)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ours() {  # benchmark name, size -> bytes per second
  "$bin" --benchmark_filter="^$1/$2(/real_time)?\$" --benchmark_min_time=1 --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["benchmarks"][0]["bytes_per_second"])'
}
theirs() {  # size, extra openssl options -> bytes per second
  local size="$1"; shift
  openssl speed -evp aes-256-gcm -seconds 1 -bytes "$size" "$@" 2>/dev/null |
    awk '/^AES-256-GCM|^aes-256-gcm/ {v=$NF; sub(/k$/,"",v); print v*1000}'
}

# label, benchmark, size, goal ("-": none), our clock (cpu or wall),
# openssl options (":" for a space)
cases=("seal_1KB BM_Seal 1024 0.9 cpu -aead" "seal_64MiB BM_SealInPlace 67108864 0.9 cpu"
       "open_64MiB BM_OpenInPlace 67108864 0.9 cpu -decrypt" "seal_64MiB_fresh BM_SealFresh 67108864 0.9 cpu -aead"
       "open_64MiB_fresh BM_OpenFresh 67108864 0.9 wall -aead:-decrypt"
       "vault_get_64MiB BM_VaultGet 67108864 - wall -aead:-decrypt")
echo "before: $(uptime)"
# Round by round, every case once, ours then openssl: the machine's load
# shifts across the run alike for every case.
for r in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    read -r label name size goal clock extra <<<"$c"
    o="$(ours "$name" "$size")"
    t="$(theirs "$size" ${extra//:/ })"
    e="-"
    [ "$clock" = wall ] && e="$(theirs "$size" -elapsed ${extra//:/ })"
    echo "$label $goal $o $t $e" >>"$work/pairs"
  done
done
echo "after:  $(uptime)"
python3 - "$work/pairs" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, goal, ours, theirs, elapsed = line.split()
    rows.setdefault((label, goal), []).append((float(ours), float(theirs), None if elapsed == "-" else float(elapsed)))
print(f"{'case':<18}{'ours MB/s':>12}{'openssl MB/s':>14}{'ratio':>8}  {'spread':<12} {'goal':<15}"
      f"{'wall/wall':>10}  (median of {len(next(iter(rows.values())))} pairs)")
for (label, goal), pairs in rows.items():
    ratios = [o / t for o, t, _ in pairs]
    ratio = statistics.median(ratios)
    verdict = "no goal" if goal == "-" else f">= {float(goal):.2f} {'met' if ratio >= float(goal) else 'NOT met'}"
    wall = "" if pairs[0][2] is None else f"{statistics.median(o / e for o, _, e in pairs):>10.2f}"
    print(f"{label:<18}{statistics.median(o for o, _, _ in pairs) / 1e6:>12.0f}{statistics.median(t for _, t, _ in pairs) / 1e6:>14.0f}"
          f"{ratio:>8.2f}  {min(ratios):.2f}..{max(ratios):.2f}   {verdict:<15}{wall}")
print("openssl MB/s and ratio: against openssl's own user CPU time (its default). wall/wall: the rows of ours timed")
print("by the wall clock against openssl -elapsed, for information; it says how much of a low ratio is the machine's load.")
PY
