"""Peak memory of the school's answers, measured through the headless door.

A loopback server (127.0.0.1) answers offline_company_download_keys with one
answer key whose bulk is, in turn, a dense array of numbers, a dense array of
strings, an object of dense members and many small question records, at 16
and 64 MiB (just under the 64 MiB cap). Each download runs in a fresh door;
its peak (VmHWM) is set beside the goal of 4 times the body.

Then offline_test_keys after a stored key whose code section lists 16 and
64 MiB of question ids, each in a fresh door, beside the same call after a
small key: time and peak are to be independent of the key's size.

Usage: python3 bench/school_answers_memory.py VELQUOR_BINARY [--cpu N] [--quick]
"""
import argparse
import http.server
import json
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from headless_growth import Door  # noqa: E402

MIB = 1 << 20
HEAD = '{"placement_id":"P1","version_hash":"v1","given_time":30,'


def filled(size, opening, item, closing):
    """opening + item, item, … + closing, about `size` bytes."""
    n = max(1, (size - len(opening) - len(closing)) // (len(item(0)) + 1))
    return opening + ",".join(item(i) for i in range(n)) + closing


def key_entry(form, size):
    room = size - len(HEAD) - 64
    if form == "dense numbers":
        return HEAD + '"sections":[],"extra":' + filled(room, "[", lambda i: "0", "]") + "}"
    if form == "dense strings":
        return HEAD + '"sections":[],"extra":' + filled(room, "[", lambda i: '""', "]") + "}"
    if form == "dense members":
        return HEAD + '"sections":[],"extra":' + filled(room, "{", lambda i: f'"a{i:07d}":0', "}") + "}"
    if form == "many small records":
        return HEAD + '"sections":[],"questions":' + filled(
            room, "{", lambda i: f'"q{i:07d}":{{"type":"SINGLE_CHOICE","correct":["a"]}}', "}") + "}"
    if form == "question ids":
        ids = filled(room, "[", lambda i: '"a"', "]")
        return HEAD + '"sections":[{"id":"s","source":"CODE","marking_type":"N","question_ids":' + ids + "}]}"
    raise ValueError(form)


class School:
    def __init__(self):
        self.body = b""
        school = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(school.body)))
                self.end_headers()
                self.wfile.write(school.body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.api = f"http://127.0.0.1:{self.server.server_address[1]}"

    def company_body(self, entry):
        self.body = ('{"keys":[' + entry + '],"skipped":[]}').encode()
        return len(self.body)


def download(door, school):
    return door.call("offline_company_download_keys", {
        "userId": 1, "companyId": "C1", "apiBase": school.api, "token": "t", "versions": {}})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--cpu", type=int, default=2)
    ap.add_argument("--quick", action="store_true", help="1 and 4 MiB, to try the script")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="velquor-answers-")
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "xdg"), XDG_RUNTIME_DIR=work)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    sizes = [1 * MIB, 4 * MIB] if a.quick else [16 * MIB, 64 * MIB - 64 * 1024]
    school = School()
    print(f"door pinned to CPU {a.cpu}; load average {os.getloadavg()[0]:.2f}")
    try:
        print("offline_company_download_keys, one key (peak of a fresh door; goal <= 4x the body):")
        for form in ("dense numbers", "dense strings", "dense members", "many small records"):
            for size in sizes:
                body = school.company_body(key_entry(form, size))
                data = os.path.join(work, "data")
                shutil.rmtree(data, ignore_errors=True)
                door = Door(a.binary, a.cpu, data, env)
                door.call("get_platform", {})
                idle = door.peak_mib()
                held, t = download(door, school)
                assert len(held["held"]) == 1, held
                peak = door.peak_mib()
                door.close()
                ratio = peak / (body / MIB)
                print(f"  {form:>18}, {body / MIB:5.1f} MiB: peak {peak:7.1f} MiB ({ratio:4.2f}x; idle door {idle:.1f} MiB), "
                      f"{t:.2f} s (goal <= 4.00x: {'met' if ratio <= 4 else 'NOT met'})")

        print("offline_test_keys after one stored key (fresh door each):")
        rows = []
        for size in [0] + sizes:
            data = os.path.join(work, "data")
            shutil.rmtree(data, ignore_errors=True)
            door = Door(a.binary, a.cpu, data, env)
            entry = key_entry("question ids", size) if size else HEAD + '"sections":[{"id":"s","source":"CODE",' \
                '"marking_type":"N","question_ids":["a"]}]}'
            body = school.company_body(entry)
            download(door, school)
            door.close()
            door = Door(a.binary, a.cpu, data, env)
            door.call("get_platform", {})
            listed, t = door.call("offline_test_keys", {"userId": 1})
            assert listed and listed[0]["has_code"], listed
            peak = door.peak_mib()
            door.close()
            rows.append((body, t, peak))
            print(f"  key of {body / MIB:6.2f} MiB: {t * 1000:8.1f} ms, peak {peak:7.1f} MiB")
        small = rows[0]
        for body, t, peak in rows[1:]:
            print(f"  {body / MIB:5.1f} MiB against the small key: time {t / small[1]:.2f}x, peak {peak / small[2]:.2f}x")
    finally:
        school.server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
