#!/usr/bin/env bash
# scripts/deps.sh's SQLite fetch refuses a package whose digest is not the
# pinned one and unpacks nothing of it, and asks npm for the package without
# running any of its scripts. Its fetch function runs in a made-up checkout
# with an npm that packs a made-up package.
#   bash sqlite_source_digest.sh DEPS_SH WORK
set -euo pipefail
deps="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/scripts" "$work/bin"
sed -n '/^npm_pack_checked() {$/,/^}$/p;/^unpack_npm_source() {$/,/^}$/p;/^fetch_sqlite_source() {$/,/^}$/p' "$deps" >"$work/scripts/fetch.sh"
if ! grep -q '^fetch_sqlite_source() {$' "$work/scripts/fetch.sh"; then
  echo "FAIL: no fetch_sqlite_source in $deps"
  exit 1
fi
cat >"$work/bin/npm" <<'NPM'
#!/usr/bin/env bash
echo "$*" >>"$NPM_ARGS"
mkdir -p pkg/package/deps/sqlite3
echo 'int tampered;' >pkg/package/deps/sqlite3/sqlite3.c
echo '/* tampered */' >pkg/package/deps/sqlite3/sqlite3.h
tar -czf better-sqlite3-12.11.1.tgz -C pkg package
rm -rf pkg
NPM
chmod +x "$work/bin/npm"
export NPM_ARGS="$work/npm-args"

status=0
out=$(PATH="$work/bin:$PATH" bash -c 'source "$1/scripts/fetch.sh" && fetch_sqlite_source' _ "$work" 2>&1) || status=$?
fail() {
  echo "FAIL: $*"
  echo "$out"
  exit 1
}
[ "$status" -ne 0 ] || fail "a package of another digest was taken"
[[ "$out" == *"does not match its pinned SHA-256"* ]] || fail "the refusal does not name the digest"
[ ! -e "$work/build/third_party/sqlite-3.53.2" ] || fail "the refused package was unpacked"
[ -z "$(ls -A "$work/build/third_party")" ] || fail "the refused package left files behind"
grep -qx 'pack better-sqlite3@12.11.1 --ignore-scripts --silent' "$NPM_ARGS" || fail "npm was asked: $(cat "$NPM_ARGS")"
echo "sqlite_source_digest: the tampered package was refused"
