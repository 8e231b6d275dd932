"""Peak memory of the school's answers, measured through the headless door.

A loopback server (127.0.0.1) answers offline_company_download_keys with one
answer key whose bulk is, in turn, a dense array of numbers, a dense array of
strings, an object of dense members, the same object repeating one key, an
object whose every key comes twice, one with a single key throughout,
many small question records, one question of millions of empty right texts,
the smallest sections, the smallest questions, a section of millions of
question ids, and as many of the smallest sections (or questions) as the
key's room lets in, the rest of the text in a member the key does not keep
(the bound's edge), at 16 and 64 MiB (just under the 64 MiB cap). A key
refused as too large is printed with its peak.
Each download runs in a fresh door; its peak (VmHWM) is set beside the goal
of 4 times the body plus the door's fixed 20 MiB (an idle door holds about
9 MiB, printed beside each row).

Then offline_test_keys after a stored key whose code section lists 16 and
64 MiB of question ids, each in a fresh door, beside the same call after a
small key: time and peak are to be independent of the key's size.

Then offline_attempt_finish and offline_attempt_review of an attempt at
a stored key of 16 and 64 MiB of each hostile form above (question ids,
empty right texts, the smallest sections and questions, and the bound's
edges), each in a fresh door, beside the same goal.

Then the same in the learner's own session: one running door downloads the
key, begins the attempt, finishes and reviews it; each command's peak is
counted from what the door held before it (VmHWM reset through
/proc/PID/clear_refs), beside what the door holds once it has answered.

Then the tests list of fetch_test_v2, from a learner's cache file of 16 and
64 MiB: the bulk in a member the records do not keep (numbers, strings,
members), in a kept value field (numbers, strings, arrays 118 deep, an
object repeating one key throughout), in an unkept member of a test that
repeats a key, many small complete tests and many one-field tests (each
written out with all its fields, so their list is refused past its limit;
the refusal is printed), one test of empty attempt records (refused as
its records would take far more memory than its text) and one test whose
attempt records sit just under that bound. The door's check
that the machine is online asks a fixed address on the internet, not one a
bench can point at loopback; without a network the fetch reads the cache,
which goes through the same reading and writing of the list as a server's
answer (the answer then reads
"Loaded from cache (offline)", printed beside each row).

The same lists, as a server's answer, through bench_tests_fetch_memory (a
release bench program beside the binary, in bench/): one fetch_test_v2 in
a fresh process whose online check is pointed at the loopback server, the
closest to the door the server's path can be taken.

Usage: python3 bench/school_answers_memory.py VELQUOR_BINARY [--cpu N] [--quick]
       [--only company|stored|marking|session|cache|server ...]
"""
import argparse
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from headless_growth import Door  # noqa: E402

MIB = 1 << 20
# What the key's reader counts each section and question as, and the room
# every key has (types/attempts/answer_key.hpp).
SECTION_ROOM = 1024
QUESTION_ROOM = 512
KEY_ROOM_ALWAYS = 4 * MIB
SECTION_TEXT = '["","","","",0,[]]'
QUESTION_TEXT = '"%06x":[""]'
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
    if form == "repeated key":
        return HEAD + '"sections":[],"extra":' + filled(room, "{", lambda i: f'"a{i:07d}":0', ',"a0000000":1}') + "}"
    if form in ("repeated key at 120 levels", "plain key at 120 levels"):
        # Each level's last member holds the next; the bulk lies innermost.
        value = filled(room - 120 * 24, "[", lambda i: "0", "]")
        first = '"k"' if form.startswith("repeated") else '"j"'
        for _ in range(120):
            value = "{" + first + ':0,"k":' + value + "}"
        return HEAD + '"sections":[],"extra":' + value + "}"
    if form == "each key twice":
        return HEAD + '"sections":[],"extra":' + filled(room, "{", lambda i: f'"a{i:07d}":0,"a{i:07d}":1', "}") + "}"
    if form == "one key throughout":
        return HEAD + '"sections":[],"extra":' + filled(room, "{", lambda i: '"a":0', "}") + "}"
    if form == "many small records":
        return HEAD + '"sections":[],"questions":' + filled(
            room, "{", lambda i: f'"q{i:07d}":{{"type":"SINGLE_CHOICE","correct":["a"]}}', "}") + "}"
    if form == "question ids":
        ids = filled(room, "[", lambda i: '"a"', "]")
        return HEAD + '"sections":[{"id":"s","source":"CODE","marking_type":"N","question_ids":' + ids + "}]}"
    if form == "empty correct texts":
        # One question whose right texts are millions of empty ones.
        texts = filled(room - 40, "[", lambda i: '""', "]")
        return HEAD + '"sections":[],"questions":{"q":{"type":"MULTIPLE_CHOICE","correct":' + texts + "}}}"
    if form == "minimal sections":
        return HEAD + '"sections":' + filled(room, "[", lambda i: '["","","","",0,[]]', "]") + "}"
    if form == "minimal questions":
        return HEAD + '"sections":[],"questions":' + filled(room, "{", lambda i: QUESTION_TEXT % i, "}") + "}"
    if form in ("sections at the bound", "questions at the bound"):
        # As many of the smallest records as the key's bound lets in, the
        # rest of the text in a member the key does not keep.
        one, room_each = (SECTION_TEXT, SECTION_ROOM) if form.startswith("sections") else (QUESTION_TEXT, QUESTION_ROOM)
        n = (size + KEY_ROOM_ALWAYS) // room_each
        if form.startswith("sections"):
            records = '"sections":[' + ",".join(one for _ in range(n)) + "]"
        else:
            records = '"sections":[],"questions":{' + ",".join(one % i for i in range(n)) + "}"
        body = HEAD + records + ',"pad":""}'
        return body[:-2] + "x" * max(0, size - len(body)) + '"}'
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

            def do_GET(self):
                # The tests list; the online check (any path else) gets an empty answer.
                if self.path.startswith("/sapi/"):
                    self.do_POST()
                else:
                    self.do_HEAD()

            def do_HEAD(self):
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.api = f"http://127.0.0.1:{self.server.server_address[1]}"

    def company_body(self, entry):
        self.body = ('{"keys":[' + entry + '],"skipped":[]}').encode()
        return len(self.body)


OVERVIEW = ('"ot_title":"Quiz","ot_desc":"Arrays","ot_total_marks":40,"ot_duration":30,'
            '"ot_negative_marking":null,"ot_passing_percentage":null,"ot_maximum_attempts":null,'
            '"ot_start_date":"","ot_end_date":"","ot_result_declared":false,"ot_campus_id":null,'
            '"ot_is_active":true,"ot_is_draft":false,"ot_created_at":"","ot_updated_at":"",'
            '"ot_created_by":null,"ot_no_of_questions":null,"ot_old_test_id":null,"ot_comp_perc":null,'
            '"ot_has_div":false,"campus_name":"","cat_id":"","sub_cat_id":"","division_id":"",'
            '"total_students":null,"total_students_division":null,"total_attempts":null,'
            '"attempt_ids":"","attempted_at":""')


DEEP = "[" * 117 + "0" + "]" * 117  # with the field's own array, 118 deep

TESTS_FORMS = ("dense numbers", "dense strings", "dense members", "kept numbers", "kept strings",
               "kept deep arrays", "kept, one key throughout", "repeated key", "many small records",
               "one-field tests", "one test, empty attempts", "one test, attempts under the bound")


def tests_cache(form, size, tail='],"timestamp":1767225600000}'):
    """A cache file's text of about `size` bytes (with tail "]}", a server's answer)."""
    room = size - 64
    head = '{"data":['
    one = '{"overview":{"ot_id":"t","ot_title":"Quiz"},"extra":'
    kept = '{"overview":{"ot_id":"t","ot_title":"Quiz","ot_total_marks":'
    if form == "dense numbers":
        return head + one + filled(room, "[", lambda i: "0", "]") + "}" + tail
    if form == "dense strings":
        return head + one + filled(room, "[", lambda i: '""', "]") + "}" + tail
    if form == "dense members":
        return head + one + filled(room, "{", lambda i: f'"a{i:07d}":0', "}") + "}" + tail
    if form == "kept numbers":
        return head + kept + filled(room, "[", lambda i: "0", "]") + "}}" + tail
    if form == "kept strings":
        return head + kept + filled(room, "[", lambda i: '""', "]") + "}}" + tail
    if form == "kept deep arrays":
        return head + kept + filled(room, "[", lambda i: DEEP, "]") + "}}" + tail
    if form == "kept, one key throughout":
        return head + kept + filled(room, "{", lambda i: '"a":0', "}") + "}}" + tail
    if form == "repeated key":
        return (head + '{"overview":{"ot_id":"t","ot_title":"Quiz","ot_id":"u"},"extra":' +
                filled(room, "[", lambda i: "0", "]") + "}" + tail)
    if form == "many small records":
        return filled(size, head, lambda i: '{"overview":{"ot_id":"t%07d",%s}}' % (i, OVERVIEW), tail)
    if form == "one test, empty attempts":
        return filled(size, head + '{"overview":{"ot_id":"T"},"attempts":[', lambda i: "{}", "]}" + tail)
    if form == "one test, attempts under the bound":
        # Each attempt's text a little over two thirds of the record it is
        # read into: the test's records just under the bound of 1.5 times
        # its text.
        pad = "x" * 816
        return filled(size, head + '{"overview":{"ot_id":"T"},"attempts":[', lambda i: '{"pad":"%s"}' % pad,
                      "]}" + tail)
    if form == "one-field tests":
        return filled(size, head, lambda i: '{"overview":{"ot_id":"T","ot_total_marks":0}}', tail)
    raise ValueError(form)


DOOR_FIXED_MIB = 20  # what a door holds before any answer, with room


def verdict(peak, body_mib):
    goal = 4 * body_mib + DOOR_FIXED_MIB
    return f"goal <= 4x the body + {DOOR_FIXED_MIB} MiB = {goal:.1f} MiB: {'met' if peak <= goal else 'NOT met'}"


def download(door, school):
    return door.call("offline_company_download_keys", {
        "userId": 1, "companyId": "C1", "apiBase": school.api, "token": "t", "versions": {}})


SECTIONS = ("company", "stored", "marking", "session", "cache", "server")


def rss_mib(door):
    with open(f"/proc/{door.p.pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def reset_peak(door):
    """From here VmHWM counts anew (clear_refs 5: the peak set to what is resident now)."""
    with open(f"/proc/{door.p.pid}/clear_refs", "w") as f:
        f.write("5")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--cpu", type=int, default=2)
    ap.add_argument("--quick", action="store_true", help="1 and 4 MiB, to try the script")
    ap.add_argument("--only", choices=SECTIONS, action="append", help="run only these parts (repeatable)")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="velquor-answers-")
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "xdg"), XDG_RUNTIME_DIR=work)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    sizes = [1 * MIB, 4 * MIB] if a.quick else [16 * MIB, 64 * MIB - 64 * 1024]
    school = School()
    print(f"door pinned to CPU {a.cpu}; load average {os.getloadavg()[0]:.2f}")
    try:
        only = set(a.only or SECTIONS)
        print("offline_company_download_keys, one key (peak of a fresh door):")
        company_forms = ("dense numbers", "dense strings", "dense members", "repeated key", "each key twice",
                         "one key throughout", "many small records", "empty correct texts", "minimal sections",
                         "minimal questions", "question ids", "sections at the bound", "questions at the bound")
        for form in company_forms if "company" in only else ():
            for size in sizes:
                body = school.company_body(key_entry(form, size))
                data = os.path.join(work, "data")
                shutil.rmtree(data, ignore_errors=True)
                door = Door(a.binary, a.cpu, data, env)
                door.call("get_platform", {})
                idle = door.peak_mib()
                start = time.perf_counter()
                try:
                    held, t = download(door, school)
                    assert len(held["held"]) == 1, held
                    outcome = "stored"
                except SystemExit as refused:
                    t = time.perf_counter() - start
                    outcome = f"refused: {refused}"
                peak = door.peak_mib()
                door.close()
                ratio = peak / (body / MIB)
                print(f"  {form:>22}, {body / MIB:5.1f} MiB: peak {peak:7.1f} MiB ({ratio:4.2f}x; idle door {idle:.1f} MiB), "
                      f"{t:.2f} s, {outcome} ({verdict(peak, body / MIB)})")

        print("offline_company_download_keys, a key repeated at each of 120 levels against a plain one (time):")
        for size in sizes if "company" in only else ():
            times = {}
            for form in ("plain key at 120 levels", "repeated key at 120 levels"):
                body = school.company_body(key_entry(form, size))
                data = os.path.join(work, "data")
                shutil.rmtree(data, ignore_errors=True)
                door = Door(a.binary, a.cpu, data, env)
                door.call("get_platform", {})
                held, times[form] = download(door, school)
                assert len(held["held"]) == 1, held
                peak = door.peak_mib()
                door.close()
                print(f"  {form:>26}, {body / MIB:5.1f} MiB: {times[form]:.2f} s, peak {peak:7.1f} MiB")
            print(f"  repeated against plain: {times['repeated key at 120 levels'] / times['plain key at 120 levels']:.2f}x")

        print("offline_test_keys after one stored key (fresh door each):")
        rows = []
        for size in [0] + sizes if "stored" in only else ():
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
        for body, t, peak in rows[1:]:
            small = rows[0]
            print(f"  {body / MIB:5.1f} MiB against the small key: time {t / small[1]:.2f}x, peak {peak / small[2]:.2f}x")

        print("offline_attempt_finish and offline_attempt_review against that stored key (peak of a fresh door each):")
        marking_forms = ("question ids", "empty correct texts", "minimal sections", "minimal questions",
                         "sections at the bound", "questions at the bound")
        for form in marking_forms if "marking" in only else ():
            for size in sizes:
                data = os.path.join(work, "data")
                shutil.rmtree(data, ignore_errors=True)
                door = Door(a.binary, a.cpu, data, env)
                body = school.company_body(key_entry(form, size))
                try:
                    download(door, school)
                except SystemExit as refused:
                    door.close()
                    print(f"  {form:>22}, key of {body / MIB:5.1f} MiB: download refused: {refused}")
                    continue
                state, _ = door.call("offline_attempt_begin", {
                    "userId": 1, "input": {"placement_id": "P1", "version_hash": "v1", "given_minutes": 0}})
                door.close()
                for cmd, args in (("offline_attempt_finish", {"userId": 1, "id": state["id"], "marked": []}),
                                  ("offline_attempt_review", {"userId": 1, "id": state["id"]})):
                    door = Door(a.binary, a.cpu, data, env)
                    door.call("get_platform", {})
                    idle = door.peak_mib()
                    got, t = door.call(cmd, args)
                    assert got is not None, (cmd, got)
                    peak = door.peak_mib()
                    door.close()
                    print(f"  {form:>22}, {cmd:>22}, key of {body / MIB:5.1f} MiB: peak {peak:7.1f} MiB "
                          f"(idle door {idle:.1f} MiB), {t:.2f} s ({verdict(peak, body / MIB)})")

        print("the learner's session in one running door: download, begin, finish, review (peak of each command "
              "from what the door held before it, and what it holds after):")
        for form in marking_forms if "session" in only else ():
            for size in sizes:
                data = os.path.join(work, "data")
                shutil.rmtree(data, ignore_errors=True)
                door = Door(a.binary, a.cpu, data, env)
                door.call("get_platform", {})
                body = school.company_body(key_entry(form, size))
                steps = []
                try:
                    reset_peak(door)
                    download(door, school)
                    steps.append(("download", door.peak_mib(), rss_mib(door)))
                except SystemExit as refused:
                    door.close()
                    print(f"  {form:>22}, key of {body / MIB:5.1f} MiB: download refused: {refused}")
                    continue
                state, _ = door.call("offline_attempt_begin", {
                    "userId": 1, "input": {"placement_id": "P1", "version_hash": "v1", "given_minutes": 0}})
                for name, cmd, args in (("finish", "offline_attempt_finish", {"userId": 1, "id": state["id"], "marked": []}),
                                        ("review", "offline_attempt_review", {"userId": 1, "id": state["id"]})):
                    reset_peak(door)
                    got, _ = door.call(cmd, args)
                    assert got is not None, (cmd, got)
                    steps.append((name, door.peak_mib(), rss_mib(door)))
                door.close()
                worst = max(peak for _, peak, _ in steps)
                print(f"  {form:>22}, key of {body / MIB:5.1f} MiB: " +
                      ", ".join(f"{name} peak {peak:.1f} (then {held:.1f})" for name, peak, held in steps) +
                      f" MiB ({verdict(worst, body / MIB)})")

        print("fetch_test_v2, the tests list from a cache file (peak of a fresh door):")
        for form in TESTS_FORMS if "cache" in only else ():
            for size in sizes:
                data = os.path.join(work, "data")
                shutil.rmtree(data, ignore_errors=True)
                os.makedirs(os.path.join(data, "cache"))
                text = tests_cache(form, size)
                with open(os.path.join(data, "cache", "u1-tests-list-v2.json"), "w") as f:
                    f.write(text)
                door = Door(a.binary, a.cpu, data, env)
                door.call("get_platform", {})
                idle = door.peak_mib()
                start = time.perf_counter()
                try:
                    answer, t = door.call("fetch_test_v2", {
                        "token": "t", "userId": "u1", "serverUrl": school.api, "domainFlag": "s"})
                    assert answer["status"] == "success", answer
                    outcome = f"{len(answer['data'])} tests, {answer['message']!r}"
                except SystemExit as refused:
                    t = time.perf_counter() - start
                    outcome = f"refused: {refused}"
                peak = door.peak_mib()
                door.close()
                ratio = peak / (len(text) / MIB)
                print(f"  {form:>18}, {len(text) / MIB:5.1f} MiB: peak {peak:7.1f} MiB ({ratio:4.2f}x; idle door "
                      f"{idle:.1f} MiB), {t:.2f} s, {outcome} ({verdict(peak, len(text) / MIB)})")

        fetcher = os.path.join(os.path.dirname(os.path.abspath(a.binary)), "bench", "bench_tests_fetch_memory")
        print("fetch_test_v2, the tests list from the server (peak of a fresh process):")
        for form in TESTS_FORMS if "server" in only else ():
            for size in sizes:
                school.body = tests_cache(form, size, "]}").encode()
                start = time.perf_counter()
                out = subprocess.run(["taskset", "-c", str(a.cpu), fetcher, school.api], env=env, check=True,
                                     capture_output=True, text=True).stdout
                t = time.perf_counter() - start
                got = json.loads(out)
                body = len(school.body) / MIB
                peak = got["peak_kib"] / 1024
                idle = got["idle_kib"] / 1024
                ratio = peak / body
                outcome = (f"answer {got['answer_bytes'] / MIB:.1f} MiB" if got["status"] == "success"
                           else f"refused: {got.get('error')}")
                print(f"  {form:>18}, {body:5.1f} MiB: peak {peak:7.1f} MiB ({ratio:4.2f}x; idle "
                      f"{idle:.1f} MiB), {t:.2f} s, {outcome} ({verdict(peak, body)})")
    finally:
        school.server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
