#!/usr/bin/env bash
# Installs what running and building need, builds the release configuration
# and starts the app: the window when a display is present, otherwise the
# headless door. Standard output belongs to the app alone (the headless
# door's answers), so everything before the start goes to standard error,
# and a tree that is up to date starts without a build log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache_env.sh
# Standard input is the app's too: nothing before the start may read it.
bash scripts/deps.sh run build </dev/null >&2
# A configured tree is not configured again; the build itself re-runs
# CMake when a CMake file has changed.
if [ ! -f build/release/build.ninja ]; then
  cmake --preset release </dev/null >&2
fi
# Ninja's lines for a tree with nothing to do are left out.
cmake --build --preset release --target velquor </dev/null 2>&1 \
  | { grep -Ev '^(ninja: no work to do\.|\[0/[0-9]+\] Re-checking globbed directories\.\.\.)$' || true; } >&2
# Asked for the headless door, or for a help or version line, the app is
# started as asked; otherwise the window where a display is present.
for arg in "$@"; do
  case "$arg" in
    --) break ;;
    --headless|--help|-h|--version) exec build/release/velquor "$@" ;;
  esac
done
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/velquor "$@"
else
  echo "run: no display found; starting the headless door (one JSON command per line on stdin)" >&2
  exec build/release/velquor --headless "$@"
fi
