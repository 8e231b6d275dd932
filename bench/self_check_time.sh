#!/usr/bin/env bash
# How long the updater's check of a new build takes: `velquor --self-check`
# of a release build's three files copied into a folder of their own (as an
# install unpacks them), run as the updater runs it (no display, only PATH,
# HOME and TMPDIR set, its working folder outside the build's), against
# `velquor --version` of the same copy. Medians of alternate runs, with their
# spread; the page cache is warm after the first run.
# Usage: bench/self_check_time.sh [release build dir] [runs]
set -euo pipefail
build="${1:-build/release}"
runs="${2:-20}"
kind="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
keeper="$(ls "$build"/velquor-keeper-*-"$kind" 2>/dev/null | head -n 1)"
for f in "$build/velquor" "$build/velquor-window.so" "$keeper"; do
  [ -x "$f" ] || { echo "build $build first (cmake --preset release; cmake --build build/release)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/unpacked" "$work/check/home" "$work/check/tmp"
cp "$build/velquor" "$build/velquor-window.so" "$keeper" "$work/unpacked/"

python3 - "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
work, runs = sys.argv[1], int(sys.argv[2])
program = os.path.join(work, "unpacked", "velquor")
env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(work, "check", "home"), "TMPDIR": os.path.join(work, "check", "tmp")}

def run(option):
    start = time.perf_counter()
    done = subprocess.run([program, option], cwd=os.path.join(work, "check"), env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    took = (time.perf_counter() - start) * 1000
    if done.returncode != 0:
        sys.exit(f"{option} failed ({done.returncode}): {done.stderr.strip()}")
    return took, done.stdout.strip()

first, answer = run("--self-check")
checks, versions = [], []
for _ in range(runs):
    checks.append(run("--self-check")[0])
    versions.append(run("--version")[0])
print(f"answer: {answer}; first (cold) self-check {first:.1f} ms")
print(f"--self-check median of {runs}: {statistics.median(checks):.1f} ms (spread {min(checks):.1f}..{max(checks):.1f})")
print(f"--version    median of {runs}: {statistics.median(versions):.1f} ms (spread {min(versions):.1f}..{max(versions):.1f})")
PY
