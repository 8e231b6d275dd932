#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: only
# what is missing is installed, so a machine that has everything does nothing.
set -euo pipefail

packages=(
  # build, tests, benchmarks
  build-essential cmake ninja-build pkg-config ccache lld libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libcurl4-openssl-dev libssl-dev libarchive-dev libzstd-dev libbz2-dev liblzma-dev zlib1g-dev
  libasio-dev libspdlog-dev libfmt-dev libsqlite3-dev libsecret-1-dev libwebkit2gtk-4.1-dev
  libbrotli-dev libcpp-httplib-dev libgumbo-dev libpng-dev libicu-dev libgdk-pixbuf-2.0-dev
  # benchmark baselines and test tools
  nlohmann-json3-dev brotli curl libarchive-tools zip
  # a real Secret Service on a private bus for the credential-store tests
  dbus-daemon gnome-keyring
  # real toolchains the runners are tested with
  gcc g++ openjdk-17-jdk-headless nodejs php-cli python3
  # the fuzz targets: clang, its libFuzzer and sanitizer runtimes, the symbolizer
  clang libclang-rt-14-dev llvm
  # fixtures and the desktop door's end-to-end test
  openssl minisign xvfb xauth procps imagemagick libx11-dev libxtst-dev
  # the tray icon (StatusNotifierItem)
  libayatana-appindicator3-1 libayatana-appindicator3-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
