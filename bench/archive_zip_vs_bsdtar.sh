#!/usr/bin/env bash
# Unpacking a 200 MB zip of 20,000 entries: ours against `bsdtar -xf`, same
# archive, the two sides run alternately on one CPU; the median of
# per-pair time ratios with their spread (goal: at most 1.1x bsdtar's time). The archive and what is unpacked live in a temp folder
# removed at the end.
# Usage: bench/archive_zip_vs_bsdtar.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_archive_zip"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_archive_zip)" >&2; exit 1; }
command -v bsdtar >/dev/null || { echo "bsdtar is missing (scripts/deps.sh installs libarchive-tools)" >&2; exit 1; }

cpu="${BENCH_CPU:-2}"  # both sides run on this CPU (pair_ratios.py pins them)
echo "pinned to CPU $cpu"
export BENCH_CPU="$cpu"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" python3 "$(dirname "$0")/pair_ratios.py" "$bin" "zip, ours / bsdtar -xf" BM_VelquorExtractZip BM_BsdtarXf "<=" 1.10
