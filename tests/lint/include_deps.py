#!/usr/bin/env python3
"""Keeps every include of a project header inside the unit's declared dependencies.

A unit is a folder of src/ given to velquor_unit(<path> DEPS <units…> …) in
CMakeLists.txt; a file belongs to the unit whose folder holds it most closely.
A unit links its dependencies PUBLIC, so a unit may include its own headers
and those of every unit it reaches through DEPS (or through a
target_link_libraries(velquor_<unit> … velquor_<other>) line), directly or
through another unit: that is what the build lets it link. Any other
project header it includes is a dependency the build does not declare.
The other way round, each unit a unit names in its DEPS must be included
directly by at least one of its files: a dependency nothing includes only
widens what the unit may reach and hides the real map.

The layers are the comment block in CMakeLists.txt that begins "Layers,
lowest first" (one line a layer, folder names apart): a unit belongs to the
layer naming the folder that holds it most closely, and each of its DEPS must
be in that layer or a lower one.

Places outside the units: the folders in VELQUOR_NESTED_UNITS that are no
unit of their own form the window module, which links the whole core; the
program's src/main.cpp links the core but not the window module; src/platform/keeper/program/
is built free of the app's libraries and includes none of its headers but those of
src/platform/keeper/shared/, what the app and the keeper both include (the platform
unit and those that reach it may): it includes no project header itself.
Usage: include_deps.py <checkout>
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
LAYERS = re.compile(r"^#.*Layers, lowest first.*\n(?:#(?!   ).*\n)*((?:#   .*\n)+)", re.M)
WINDOW = "the window module"
PROGRAM = "the program"
KEEPER = "keeper"
SHARED = "the keeper's shared headers"


def calls(cmake, name):
    """The argument lists of every call `name(...)`, comments left out."""
    text = re.sub(r"#[^\n]*", "", cmake)
    for match in re.finditer(rf"(?<![\w]){name}\s*\(([^)]*)\)", text):
        yield match.group(1).split()


def declared_units(cmake):
    """{unit path: set of units it links directly}, {unit path: its DEPS as
    written} and the nested folders."""
    units, written, nested = {}, {}, []
    for args in calls(cmake, "velquor_unit"):
        if not args or args[0] == "path":  # the function's own definition
            continue
        deps, keyword = set(), None
        for word in args[1:]:
            if word in ("DEPS", "LIBS"):
                keyword = word
            elif keyword == "DEPS":
                deps.add(word)
        units[args[0]] = deps
        written[args[0]] = set(deps)
    for args in calls(cmake, "set"):
        if args and args[0] == "VELQUOR_NESTED_UNITS":
            nested = args[1:]
    by_target = {"velquor_" + path.replace("/", "_"): path for path in units}
    for args in calls(cmake, "target_link_libraries"):
        if args and args[0] in by_target:
            units[by_target[args[0]]] |= {by_target[a] for a in args[1:] if a in by_target}
    return units, written, nested


def layers(cmake):
    """[set of folders] per layer, lowest first."""
    block = LAYERS.search(cmake)
    if not block:
        sys.exit("CMakeLists.txt: no comment block \"Layers, lowest first\"")
    return [set(line[1:].split()) for line in block.group(1).splitlines()]


def layer_of(unit, table):
    """The index of the layer naming the folder that holds `unit` most closely."""
    best, found = -1, None
    for index, folders in enumerate(table):
        for folder in folders:
            if (unit == folder or unit.startswith(folder + "/")) and len(folder) > best:
                best, found = len(folder), index
    return found


def layering(units, table):
    """Problems with the layers: a unit outside them, a dependency upwards."""
    problems = []
    for unit in sorted(units):
        if layer_of(unit, table) is None:
            problems.append(f"velquor_unit({unit}) is in no layer of CMakeLists.txt")
    for unit in sorted(units):
        for dep in sorted(units[unit]):
            low, high = layer_of(dep, table), layer_of(unit, table)
            if None not in (low, high) and low > high:
                problems.append(f"velquor_unit({unit}) depends on {dep}, a higher layer")
    for folders in table:
        for folder in sorted(folders):
            if not any(u == folder or u.startswith(folder + "/") for u in units):
                problems.append(f"the layer entry {folder} names no unit")
    return problems


def reachable(units):
    """{unit: itself and every unit it reaches through its links}."""
    closure = {}
    for start in units:
        seen, todo = {start}, [start]
        while todo:
            for dep in units.get(todo.pop(), ()):
                if dep not in seen:
                    seen.add(dep)
                    todo.append(dep)
        closure[start] = seen
    return closure


def owner(rel, units, nested):
    """The unit (or place outside the units) a file under src/ belongs to."""
    if rel.parts[:3] == ("platform", "keeper", "program"):
        return KEEPER
    if rel.parts[:3] == ("platform", "keeper", "shared"):
        return SHARED
    folder = rel.parent.as_posix()
    best = None
    for candidate in list(units) + nested:
        if folder == candidate or folder.startswith(candidate + "/"):
            if best is None or len(candidate) > len(best):
                best = candidate
    if best is None:
        return PROGRAM if len(rel.parts) == 1 else None
    return best if best in units else WINDOW


def main():
    root = pathlib.Path(sys.argv[1])
    src = root / "src"
    cmake = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    units, written, nested = declared_units(cmake)
    problems = [f"velquor_unit({u}) depends on {d}, which is no unit" for u in sorted(units)
                for d in sorted(units[u]) if d not in units]
    problems += layering(units, layers(cmake))
    closure = reachable(units)
    core = set(units)
    places = {WINDOW: core | {WINDOW, SHARED}, PROGRAM: core | {SHARED}, KEEPER: {SHARED}, SHARED: set()}
    for unit, reached in closure.items():
        if "platform" in reached:
            reached.add(SHARED)
    included = {unit: set() for unit in units}  # the units each unit's files include
    files = sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".hpp", ".h", ".inc") and p.is_file())
    for path in files:
        rel = path.relative_to(src)
        unit = owner(rel, units, nested)
        if unit is None:
            problems.append(f"src/{rel.as_posix()}: in no unit")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            name = match.group(1)
            beside = path.parent / name
            target = beside if beside.is_file() else src / name
            if not target.is_file():
                continue  # a library's header or a generated one
            try:
                target_rel = target.resolve().relative_to(src.resolve())
            except ValueError:
                continue  # outside src/
            target_unit = owner(target_rel, units, nested)
            if unit in included:
                included[unit].add(target_unit)
            if target_unit == unit or target_unit in places.get(unit, closure.get(unit, set())):
                continue
            line = text.count("\n", 0, match.start()) + 1
            problems.append(f"src/{rel.as_posix()}:{line}: includes \"{name}\" of {target_unit}, "
                            f"not among the dependencies of {unit}")
    for unit in sorted(written):
        for dep in sorted(written[unit] & set(units) - included[unit]):
            problems.append(f"velquor_unit({unit}) depends on {dep}, but none of its files includes a header of it")
    for problem in problems:
        print(f"include dependencies: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
