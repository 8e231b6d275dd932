#!/usr/bin/env python3
"""Keeps the README's Layout true to src/.

The Layout is the code block under "## Layout". Each folder directly under
src/ has an entry: a line starting "src/<folder>/", with its indented
continuation lines. Each folder one level further down is named inside its
parent's entry as "<name>/", and so is each folder deeper down, in the entry
of its top folder. Folders called detail/ hold a unit's internals and need
no mention, nor does anything inside them. An entry for a folder that does
not exist fails too.
Usage: readme_layout.py <checkout>
"""
import pathlib
import re
import sys


def layout_block(readme):
    match = re.search(r"^## Layout\n(.*?)^## ", readme, re.S | re.M)
    section = match.group(1) if match else ""
    block = re.search(r"^```\n(.*?)^```", section, re.S | re.M)
    if not block:
        sys.exit("README.md: no code block under \"## Layout\"")
    return block.group(1)


def entries(block):
    """{top folder: the entry's text} for the lines starting "src/<folder>/"."""
    found, current = {}, None
    for line in block.splitlines():
        head = re.match(r"src/([\w.-]+)/", line)
        if head:
            current = head.group(1)
            found[current] = found.get(current, "") + line + "\n"
        elif line.startswith((" ", "\t")) and current:
            found[current] += line + "\n"
        else:
            current = None
    return found


def main():
    root = pathlib.Path(sys.argv[1])
    block = layout_block((root / "README.md").read_text(encoding="utf-8"))
    listed = entries(block)
    src = root / "src"
    problems = []
    for top in sorted(p for p in src.iterdir() if p.is_dir()):
        if top.name not in listed:
            problems.append(f"src/{top.name}/ has no entry")
            continue
        text = listed[top.name]
        for sub in sorted(p for p in top.iterdir() if p.is_dir() and p.name != "detail"):
            if not re.search(rf"(?<![\w/]){re.escape(sub.name)}/", text):
                problems.append(f"src/{top.name}/{sub.name}/ is not named in the entry of src/{top.name}/")
            for deep in sorted(p for p in sub.rglob("*") if p.is_dir()):
                inside = deep.relative_to(top)
                if "detail" in inside.parts:
                    continue
                if not re.search(rf"(?<![\w]){re.escape(deep.name)}/", text):
                    problems.append(f"src/{top.name}/{inside.as_posix()}/ is not named in the entry of src/{top.name}/")
    for name in sorted(listed):
        if not (src / name).is_dir():
            problems.append(f"src/{name}/ has an entry but no folder")
    for problem in problems:
        print(f"README.md Layout: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
