#!/usr/bin/env bash
# 1 GiB over loopback HTTPS into a file: our client against `curl -o`, same
# nginx server (Debian's, installed by scripts/deps.sh: a server that is not
# the bottleneck and not in either side's process), run alternately on one CPU; the median of per-pair time ratios with their
# spread. Everything generated lives in one temp folder removed at the end.
# Usage: bench/http_download_vs_curl.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_http_download"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_http_download)" >&2; exit 1; }

cpu="${BENCH_CPU:-2}"  # both sides run on this CPU (pair_ratios.py pins them)
echo "pinned to CPU $cpu"
export BENCH_CPU="$cpu"
work="$(mktemp -d)"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || { echo "nginx is missing (scripts/deps.sh installs it)" >&2; exit 1; }
PATH="$PATH:/usr/sbin"
{
  mkdir -p "$work/www" "$work/tmp"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ca.key" \
    -out "$work/ca.pem" -days 1 -subj "/CN=bench CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/server.key" \
    -out "$work/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' > "$work/server.ext"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -out "$work/server.pem" -days 1 -extfile "$work/server.ext" 2>/dev/null
  head -c 1073741824 /dev/urandom > "$work/www/big.bin"
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/www;
  }
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 50); do curl -s -o /dev/null --cacert "$work/ca.pem" "https://127.0.0.1:$port/" && break; sleep 0.1; done
  export VELQUOR_BENCH_URL="https://127.0.0.1:$port/big.bin" VELQUOR_BENCH_CA="$work/ca.pem"
  echo "== server: nginx $(nginx -v 2>&1 | sed 's/.*\///')"
}

TMPDIR="$work" python3 "$(dirname "$0")/pair_ratios.py" "$bin" "1 GiB over HTTPS, ours / curl -o" BM_VelquorClient BM_CurlTool "<=" 1.10
