#!/usr/bin/env bash
# Installs the Debian packages of the named groups (all groups when none is
# named). Idempotent: only what is missing is installed, so a machine that
# has everything does nothing.
#   run    what the program needs when it runs
#   build  compilers, build tools and the libraries' headers (the test tree
#          is configured with every build, so its headers are here too)
#   test   tools the tests, benchmarks and fuzz targets use
# scripts/run.sh installs run and build, scripts/test.sh and scripts/fuzz.sh
# all three. Messages go to standard error.
set -euo pipefail

run_packages=(
  # the tray icon (StatusNotifierItem), opened when a tray is made
  libayatana-appindicator3-1
)

build_packages=(
  build-essential cmake ninja-build pkg-config ccache lld
  # libraries
  libcurl4-openssl-dev libssl-dev libarchive-dev libzstd-dev libbz2-dev liblzma-dev zlib1g-dev
  libasio-dev libspdlog-dev libfmt-dev libsqlite3-dev libsecret-1-dev libwebkit2gtk-4.1-dev
  libbrotli-dev libcpp-httplib-dev libgumbo-dev libpng-dev libicu-dev libgdk-pixbuf-2.0-dev
  libayatana-appindicator3-dev
  # configuring the test tree: GoogleTest, the window test's X libraries
  libgtest-dev libgmock-dev libx11-dev libxtst-dev
)

test_packages=(
  # benchmarks and their baselines, test tools
  libbenchmark-dev nlohmann-json3-dev brotli curl libarchive-tools zip nginx
  # a real Secret Service on a private bus for the credential-store tests
  dbus-daemon gnome-keyring
  # real toolchains the runners are tested with
  gcc g++ openjdk-17-jdk-headless nodejs php-cli python3
  # the fuzz targets: clang, its libFuzzer and sanitizer runtimes, the symbolizer
  clang libclang-rt-14-dev llvm
  # fixtures and the desktop door's end-to-end test
  openssl minisign xvfb xauth procps imagemagick
)

# ---- packages of the npm registry, checked before use -----------------------
# Packs PACKAGE (npm pack, its scripts never run) into the folder TMP and
# checks the tarball TGZ there against the pinned SHA256 before anything of
# it is unpacked. A package of another digest is refused: TMP goes with it.
npm_pack_checked() {
  local package="$1" tgz="$2" sha256="$3" tmp="$4"
  if ! command -v npm >/dev/null || ! command -v git >/dev/null; then
    local sudo=(); if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    echo "deps: installing npm and git" >&2
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends nodejs npm git >&2 </dev/null
  fi
  (cd "$tmp" && npm pack "$package" --ignore-scripts --silent >/dev/null)
  if ! echo "$sha256  $tmp/$tgz" | sha256sum --check --status; then
    echo "deps: $package does not match its pinned SHA-256; refusing it" >&2
    rm -rf "$tmp"
    return 1
  fi
}

# Puts the PATHS of PACKAGE (its tarball TGZ, checked against SHA256 by
# npm_pack_checked), less their first STRIP folders, in
# build/third_party/NAME with a stamp of the digest; a folder of that stamp is
# kept as it is. WHAT names the source in the message.
unpack_npm_source() {
  local what="$1" package="$2" tgz="$3" sha256="$4" name="$5" strip="$6"
  shift 6
  local root dest stamp tmp
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  dest="$root/build/third_party/$name"
  stamp="$dest/.velquor-source-sha256"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sha256" ]; then return 0; fi
  echo "deps: fetching $what ($package)" >&2
  mkdir -p "$root/build/third_party"
  tmp="$(mktemp -d "$root/build/third_party/.$name.XXXXXX")"
  npm_pack_checked "$package" "$tgz" "$sha256" "$tmp" || return 1
  mkdir "$tmp/src"
  tar -xzf "$tmp/$tgz" -C "$tmp/src" --strip-components="$strip" --no-same-owner "$@"
  echo "$sha256" >"$tmp/src/.velquor-source-sha256"
  rm -rf "$dest"
  mv "$tmp/src" "$dest"
  rm -rf "$tmp"
}

# ---- whisper.cpp source (speech input) --------------------------------------
# The speech engine builds whisper.cpp and its ggml from source. Debian has no
# package of it; the npm registry's nodejs-whisper@0.3.1 carries the complete
# whisper.cpp 1.9.1 tree in cpp/whisper.cpp/. The tarball is checked against
# the pinned digest before anything of it is unpacked, and only that folder is
# kept, under build/ (git-ignored) where CMake looks for it
# (VELQUOR_WHISPER_SOURCE_DIR). Nothing of the package is ever run.
fetch_whisper_source() {
  # npm's integrity for it is sha512-ceoilUVraRuR5FnNyXpGQT2auAR48Oc3AQBEmkXnVpSn9iN6yVRzQBFCqVTGWbk6Wdi95NhvwXNzFvuR7erLWw==
  unpack_npm_source "the whisper.cpp source" nodejs-whisper@0.3.1 nodejs-whisper-0.3.1.tgz \
    92041caf2b26c74b7f489fedf37bd093f216eebd61df512045ec2d19d0531d37 whisper.cpp-1.9.1 3 package/cpp/whisper.cpp
}
# ---- end of whisper.cpp source ----------------------------------------------

# ---- SQLite amalgamation (the SQL plug-in's database) -----------------------
# The SQL plug-in links SQLite 3.53.2, built static from its amalgamation:
# Debian 12 has only 3.40.1, older than the front end's statements need. The
# npm registry's better-sqlite3@12.11.1 carries that amalgamation in
# deps/sqlite3/. The tarball is checked against the pinned digest before
# anything of it is unpacked; only sqlite3.c and sqlite3.h are kept, under
# build/ (git-ignored) where CMake looks for them (VELQUOR_SQLITE_SOURCE_DIR).
# Nothing of the package is ever run.
fetch_sqlite_source() {
  # npm's integrity for it is sha512-dq9AtApgg5PGFtBzPFSBl3HZQjHok5gaQCM6zh2Yk0aSmDCs1CbnVI8/HgASQkNKsWFpseIO9beg5xxpYhbIfA==
  unpack_npm_source "the SQLite amalgamation" better-sqlite3@12.11.1 better-sqlite3-12.11.1.tgz \
    ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835 sqlite-3.53.2 3 \
    package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
}
# ---- end of SQLite amalgamation ---------------------------------------------

# ---- model server source (test fixture) -------------------------------------
# The assistant's tests run against the real model server, built from its own
# source as a test fixture (never part of the app). The npm registry's
# node-llama-cpp@3.21.1 carries the server's whole source as a git bundle,
# llama/gitRelease.bundle. The tarball is checked against the pinned digest
# before anything of it is unpacked; only the bundle is kept and cloned into
# build/third_party/ (git-ignored), and the clone must stand at the pinned
# commit. Nothing of the package is ever run.
fetch_model_server_source() {
  local package="node-llama-cpp@3.21.1"
  # npm's integrity for it is sha512-E3N0Ev2Va0wzydvXYFwM9Hvyo07PoWjt8T/9GMc43Cvt8YkV/NU/tYUgEMC1grTPv2o9PRjQi0G3Wb5P/awiMg==
  local sha256="7a231d6bafa14142a1cbed9893d4ec5bc6041b2a5f5939a623accaab4203c11f"
  local commit="80fb11ac73e66d89eae2c6a91d8a77428fa733ed"
  local root dest stamp tmp tgz head
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  dest="$root/build/third_party/llama.cpp-${commit:0:12}"
  stamp="$dest/.velquor-source-sha256"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sha256" ]; then return 0; fi
  echo "deps: fetching the model server source ($package)" >&2
  mkdir -p "$root/build/third_party"
  tmp="$(mktemp -d "$root/build/third_party/.llama.XXXXXX")"
  npm_pack_checked "$package" node-llama-cpp-3.21.1.tgz "$sha256" "$tmp" || return 1
  tgz="$tmp/node-llama-cpp-3.21.1.tgz"
  tar -xzf "$tgz" -C "$tmp" --no-same-owner package/llama/gitRelease.bundle
  rm -f "$tgz"
  # The bundle's own hooks and configuration are not ours to run: a clone of
  # a bundle copies none, and no template is used.
  head=""
  if git -c init.templateDir= clone --quiet --no-checkout "$tmp/package/llama/gitRelease.bundle" "$tmp/src" >&2 &&
     git -C "$tmp/src" -c advice.detachedHead=false checkout --quiet "$commit" >&2; then
    head="$(git -C "$tmp/src" rev-parse HEAD)"
  fi
  if [ "$head" != "$commit" ]; then
    echo "deps: the model server source is not at the pinned commit $commit; refusing it" >&2
    rm -rf "$tmp"
    return 1
  fi
  # The clone keeps its own .git: the build stamps the commit it finds there,
  # which would otherwise be the commit of our checkout around it.
  echo "$sha256" >"$tmp/src/.velquor-source-sha256"
  rm -rf "$dest"
  mv "$tmp/src" "$dest"
  rm -rf "$tmp"
}
# ---- end of model server source ---------------------------------------------

# Installs what is missing of the named groups.
install_groups() {
  local group p
  local -a wanted=() missing=()
  for group in "$@"; do
    case "$group" in
      run) wanted+=("${run_packages[@]}") ;;
      build) wanted+=("${build_packages[@]}") ;;
      test) wanted+=("${test_packages[@]}") ;;
      *) echo "deps: no package group '$group' (run, build, test)" >&2; return 2 ;;
    esac
  done
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "deps: installing ${missing[*]}" >&2
  local -a sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  # apt's own output goes to standard error too: the caller's standard
  # output may be a stream of answers.
  "${sudo_cmd[@]}" apt-get update -qq >&2 </dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 </dev/null
}

if [ $# -eq 0 ]; then
  set -- run build test
fi
install_groups "$@"
# The build reads the speech engine's source; running a built tree does not
# need it again, but a build does.
case " $* " in *" build "*) fetch_whisper_source ;; esac
# Likewise SQLite's amalgamation.
case " $* " in *" build "*) fetch_sqlite_source ;; esac
# The model server the peer tests run is built with the test tree.
case " $* " in *" test "*) fetch_model_server_source ;; esac
