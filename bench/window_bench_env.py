"""What the window benchmarks share: the window test app of a build, a
virtual display, a private set of folders and a clean environment for one
run of the app (no session bus, software GL, X11 on the given display), the
app's data folder with a Python toolchain that is the system's, a run until
the page is done and the end of everything the app started, the processes
started under a pid and the memory of the web processes among them."""
import contextlib
import json
import os
import signal
import subprocess
import sys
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


def window_app(build):
    """The window test app of a build, with the keeper it starts programs
    through beside it; exits with what to build when either is missing."""
    window = os.path.join(build, "tests", "velquor_window_test_app")
    keepers = [n for n in os.listdir(os.path.dirname(window)) if n.startswith("velquor-keeper-")] \
        if os.path.isdir(os.path.dirname(window)) else []
    if not os.access(window, os.X_OK) or not keepers:
        sys.exit(f"build {window} and the keeper beside it first (cmake --preset release; cmake --build "
                 f"build/release --target velquor velquor_window_test_app velquor_test_keeper)")
    return window


def _gone(pid):
    """The process has ended and been reaped (or is only a zombie)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def end_tree(app, limit_s=30):
    """Kills the app and waits until every process under it has ended too:
    WebKit's processes and the programs' keepers outlive it for a moment,
    writing into the folders the caller is about to remove. What is still
    there after limit_s is killed."""
    tree = descendants(app.pid)
    app.kill()
    app.wait()
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline and not all(_gone(pid) for pid in tree):
        time.sleep(0.05)
    for pid in tree:
        if not _gone(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def run_until_seen(window, root, env, seen, limit_s, each_tick=None):
    """Runs the window test app until its page has written `seen` (or the
    app ended, or limit_s passed), calling each_tick(pid) meanwhile; ends
    the app and everything it started, and returns what the page wrote."""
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
        end_tree(app)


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


def web_process_kib(pid):
    """VmRSS and VmHWM of the web processes under pid, summed."""
    total = [0, 0]
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{child}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total[0] += int(line.split()[1])
                    elif line.startswith("VmHWM:"):
                        total[1] += int(line.split()[1])
        except OSError:
            pass
    return total


class WebProcessPeak:
    """Called with the app's pid while a run lasts: the largest VmRSS seen
    of its web processes and their own VmHWM, in MiB."""

    def __init__(self):
        self.rss_kib, self.hwm_kib = 0, 0

    def __call__(self, pid):
        rss_kib, hwm_kib = web_process_kib(pid)
        self.rss_kib, self.hwm_kib = max(self.rss_kib, rss_kib), max(self.hwm_kib, hwm_kib)

    @property
    def mib(self):
        return self.rss_kib / 1024, self.hwm_kib / 1024
