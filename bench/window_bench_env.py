"""What the window benchmarks share: a virtual display, a private set of
folders and a clean environment for one run of the window test app (no
session bus, software GL, X11 on the given display), the app's data folder
with a Python toolchain that is the system's, a run until the page is done,
and the processes started under a pid."""
import contextlib
import json
import os
import subprocess
import time


@contextlib.contextmanager
def virtual_display():
    """An Xvfb display of its own; yields its name (":N")."""
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        yield ":" + xvfb.stdout.readline().decode().strip()
    finally:
        xvfb.kill()
        xvfb.wait()


def private_env(root, display=""):
    for d in ("home", "xdg-data", "xdg-config", "xdg-cache", "tmp", "xdg-runtime"):
        os.makedirs(os.path.join(root, d), mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG")}
    env.update(HOME=f"{root}/home", TMPDIR=f"{root}/tmp", XDG_DATA_HOME=f"{root}/xdg-data",
               XDG_CONFIG_HOME=f"{root}/xdg-config", XDG_CACHE_HOME=f"{root}/xdg-cache",
               XDG_RUNTIME_DIR=f"{root}/xdg-runtime", DBUS_SESSION_BUS_ADDRESS=f"unix:path={root}/no-bus",
               DISPLAY=display, WAYLAND_DISPLAY="", GDK_BACKEND="x11", NO_AT_BRIDGE="1",
               LIBGL_ALWAYS_SOFTWARE="1")
    return env


def data_with_python(root):
    """The app's data folder under root, its Python toolchain installed as
    a wrapper of /usr/bin/python3; returns the folder."""
    data = os.path.join(root, "xdg-data", "app.velquor.desk")
    python = os.path.join(data, "bundled-compilers", "python", "bin", "python3")
    os.makedirs(os.path.dirname(python))
    with open(python, "w") as f:
        f.write("#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n")
    os.chmod(python, 0o700)
    open(os.path.join(data, "bundled-compilers", ".python-ready"), "w").close()
    return data


def run_until_seen(window, root, env, seen, limit_s, each_tick=None):
    """Runs the window test app until its page has written `seen` (or the
    app ended, or limit_s passed), calling each_tick(pid) meanwhile; ends
    the app and returns what the page wrote."""
    app = subprocess.Popen([window], cwd=root, env=env, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + limit_s
        while not os.path.exists(seen) and app.poll() is None and time.monotonic() < deadline:
            if each_tick:
                each_tick(app.pid)
            time.sleep(0.05)
        with open(seen) as f:
            return json.load(f)
    finally:
        app.kill()
        app.wait()


def descendants(pid):
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for child in children:
            found.append(child)
            found.extend(descendants(child))
    return found
