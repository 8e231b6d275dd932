#!/usr/bin/env bash
# Sealed-file throughput next to OpenSSL's own AES-256-GCM figure, at the
# same sizes, in one run. Usage: bench/sealed_file_vs_openssl.sh [build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_sealed_file"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build ... --target bench_sealed_file)" >&2; exit 1; }

echo "== ours: seal / open through the key cell (bytes_per_second)"
"$bin" --benchmark_min_time=1 --benchmark_format=console

echo
echo "== openssl speed -evp aes-256-gcm (encrypt only, no fresh nonce per call)"
for size in 1024 1048576 67108864; do
  openssl speed -evp aes-256-gcm -seconds 2 -bytes "$size" 2>/dev/null | tail -1
done
