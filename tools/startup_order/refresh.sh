#!/usr/bin/env bash
# Writes cmake/startup_order.txt: the functions of ours that `velquor
# --headless` runs from its start to its first answer, in the order they
# first run. A release build links them next to each other (the linker's
# symbol ordering), so the start touches a few pages of code instead of
# pages all over the program; a name that no longer exists is skipped, a new
# start-up function merely sits elsewhere until the list is refreshed.
# Needs valgrind and a release build (with -ffunction-sections, as the
# release preset compiles).
# Usage: tools/startup_order/refresh.sh [release build dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
program="$build/velquor"
[ -x "$program" ] || { echo "build $program first (cmake --preset release; cmake --build build/release)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "refresh.sh needs valgrind" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
printf '%s\n' '{"id":1,"cmd":"get_platform","args":{}}' |
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" \
    valgrind --tool=callgrind --demangle=no --dump-line=no --callgrind-out-file="$work/profile" \
    "$program" --headless --data-dir "$work/vq" >/dev/null 2>"$work/valgrind.log" ||
  { cat "$work/valgrind.log" >&2; exit 1; }

python3 - "$work/profile" "$(realpath "$program")" cmake/startup_order.txt <<'PY'
import re, sys
profile, program, out = sys.argv[1:]
objects, functions, names, seen, ours = {}, {}, [], set(), False
for line in open(profile, encoding="utf-8", errors="replace"):
    line = line.rstrip("\n")
    m = re.match(r"^(c?ob)=\((\d+)\)(?: (.*))?$", line)
    if m:
        kind, key, name = m.groups()
        if name:
            objects[key] = name
        if kind == "ob":
            ours = objects.get(key) == program
        continue
    m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line)
    if m:
        kind, key, name = m.groups()
        if name:
            functions[key] = name
        name = functions.get(key)
        if kind == "fn" and ours and name and not name.startswith("0x") and name not in seen:
            seen.add(name)
            names.append(name)
if len(names) < 100:
    sys.exit(f"only {len(names)} functions of {program} in the profile")
with open(out, "w") as f:
    f.write("\n".join(names) + "\n")
print(f"{out}: {len(names)} functions")
PY
