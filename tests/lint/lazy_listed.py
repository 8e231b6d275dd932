#!/usr/bin/env python3
"""Keeps the list of functions the program opens when needed whole.

The self-check (src/app/self_check.hpp) proves that every library function
the program opens on first use is there, from the list the stubs make as the
program starts (src/util/lazy_library.hpp). VELQUOR_LAZY_FORWARD lists its
function itself; a stub written by hand resolves its function with
VELQUOR_LAZY(<soname>, <name>) (or a macro of the file standing for it),
lazy_function<…>(<soname>, "<name>") or lazy_symbol(<soname>, "<name>"), and
must list it beside it with VELQUOR_LAZY_LISTED(<soname>, <name>). A function
resolved but not listed would be met by a start only, never by the check.
Usage: lazy_listed.py <checkout>
"""
import pathlib
import re
import sys

FORWARD = re.compile(r"\bVELQUOR_LAZY_FORWARD\(\s*(\w+)\s*,\s*(\w+)\s*,")
LISTED = re.compile(r"\bVELQUOR_LAZY_LISTED\(\s*(\w+)\s*,\s*(\w+)\s*\)")
LAZY = re.compile(r"\bVELQUOR_LAZY\(\s*(\w+)\s*,\s*(\w+)\s*\)")
BY_TEXT = re.compile(r"\b(?:lazy_function<[^;]*?>|lazy_symbol)\s*\(\s*(\w+)\s*,\s*\"(\w+)\"\s*\)")
WRAPPER = re.compile(r"^\s*#\s*define\s+(\w+)\((\w+)\)\s+VELQUOR_LAZY\(\s*(\w+)\s*,\s*\2\s*\)", re.M)
OWN = {"src/util/lazy_library.hpp", "src/util/lazy_library.cpp"}


def without_defines(text):
    """The text with its #define lines blank, so a macro's own parameter is
    not taken for a function."""
    return re.sub(r"^\s*#\s*define[^\n]*(?:\\\n[^\n]*)*", "", text, flags=re.M)


def reports(root):
    found = []
    for path in sorted((root / "src").rglob("*.[ch]pp")):
        name = path.relative_to(root).as_posix()
        if name in OWN:
            continue
        text = path.read_text(errors="replace")
        listed = {m.groups() for m in FORWARD.finditer(text)} | {m.groups() for m in LISTED.finditer(text)}
        body = without_defines(text)
        resolved = [m.groups() for m in LAZY.finditer(body)] + [m.groups() for m in BY_TEXT.finditer(body)]
        for macro, _, soname in WRAPPER.findall(text):
            resolved += [(soname, m.group(1)) for m in re.finditer(rf"\b{macro}\(\s*(\w+)\s*\)", body)]
        for soname, function in sorted(set(resolved) - listed):
            found.append(f"{name}: {function} of {soname} is opened when needed but not listed "
                         f"(VELQUOR_LAZY_LISTED({soname}, {function}))")
    return found


def main():
    root = pathlib.Path(sys.argv[1])
    found = reports(root)
    for line in found:
        print(f"lazy libraries: {line}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
