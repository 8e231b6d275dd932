#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the app:
# the window when a display is present, otherwise the headless door.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release
cmake --build --preset release --target velquor
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/velquor "$@"
else
  echo "run: no display found; starting the headless door (one JSON command per line on stdin)" >&2
  exec build/release/velquor --headless "$@"
fi
