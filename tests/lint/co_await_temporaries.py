#!/usr/bin/env python3
"""Flags temporaries that GCC 12 destroys twice inside a co_await statement.

GCC 12 runs the destructor of a lambda with by-value captures, or of a braced
aggregate temporary (`Request{...}`), twice when the temporary is created in
the same full expression as a `co_await`. Hoist such a temporary into a local
first:   auto job = [path] { ... };  co_await rt.spawn_blocking(std::move(job));
A line may opt out with the comment `co_await-temporary-ok` when the
temporary is known to be trivially destructible.
"""
import pathlib
import re
import sys

ROOTS = ["src", "tests", "bench", "tools"]
LAMBDA = re.compile(r"(?<![\w\]\)])\[([^\[\]]*)\]\s*(?:\(|\{|mutable)")
AGGREGATE = re.compile(r"(?<![\w:])((?:[a-z_]\w*::)*[A-Z]\w*)\s*\{\s*(?:\.|\w|\"|\})")
OPT_OUT = "co_await-temporary-ok"


def strip_comments_and_strings(text):
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i) if OPT_OUT not in text[i:j] else "@" * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == '"' or c == "'":
            if c == '"' and i > 0 and text[i - 1] == "R":
                m = re.match(r'R"([^(]*)\(', text[i - 1:])
                if m:
                    end = text.find(")" + m.group(1) + '"', i)
                    end = n if end < 0 else end + len(m.group(1)) + 2
                    out.append("".join(ch if ch == "\n" else "x" for ch in text[i:end]))
                    i = end
                    continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + "x" * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def statement_after(text, start):
    depth, i = 0, start
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return text[start:i]
            depth -= 1
        elif c == ";" and depth == 0:
            return text[start:i]
        i += 1
    return text[start:]


def blank_lambda_bodies(stmt):
    """Blanks the bodies of lambdas: what is built inside a body is not a
    temporary of the co_await statement itself."""
    chars = list(stmt)
    i = 0
    while i < len(chars):
        if chars[i] == "{":
            before = "".join(chars[:i]).rstrip()
            is_body = before.endswith((")", "]", "mutable", "noexcept")) or re.search(r"->\s*[\w:<>, ]+$", before)
            if is_body:
                depth, j = 0, i
                while j < len(chars):
                    if chars[j] == "{":
                        depth += 1
                    elif chars[j] == "}":
                        depth -= 1
                        if depth == 0:
                            break
                    j += 1
                for k in range(i + 1, min(j, len(chars))):
                    if chars[k] != "\n":
                        chars[k] = " "
                i = j
        i += 1
    return "".join(chars)


def captures_by_value(captures):
    for cap in (c.strip() for c in captures.split(",")):
        if cap and not cap.startswith("&") and cap not in ("this", "*this"):
            return True
    return False


def check(path):
    raw = path.read_text(encoding="utf-8", errors="replace")
    text = strip_comments_and_strings(raw)
    problems = []
    for m in re.finditer(r"\bco_await\b", text):
        # The whole statement: back to the previous ';', '{' or '}' and on to its end.
        begin = max(text.rfind(";", 0, m.start()), text.rfind("{", 0, m.start()), text.rfind("}", 0, m.start())) + 1
        stmt = text[begin:m.start()] + statement_after(text, m.start())
        line_no = text.count("\n", 0, m.start()) + 1
        end_line = line_no + stmt.count("\n", stmt.find("co_await"))
        if "@" * 5 in text[begin:begin + len(stmt) + 200].split(";")[0] or OPT_OUT in "\n".join(raw.splitlines()[max(0, line_no - 2):end_line]):
            continue
        stmt = blank_lambda_bodies(stmt)
        for lm in LAMBDA.finditer(stmt):
            if captures_by_value(lm.group(1)):
                problems.append(f"{path}:{line_no}: lambda with by-value captures [{lm.group(1)}] inside a co_await statement")
        for am in AGGREGATE.finditer(stmt):
            problems.append(f"{path}:{line_no}: braced temporary {am.group(1)}{{...}} inside a co_await statement")
    return problems


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    problems = []
    for root in ROOTS:
        for path in sorted((top / root).rglob("*")):
            if path.suffix in (".cpp", ".hpp", ".h") and path.is_file():
                problems.extend(check(path))
    for p in sorted(set(problems)):
        print(p)
    if problems:
        print(f"{len(set(problems))} temporaries to hoist out of co_await statements (see {__file__})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
