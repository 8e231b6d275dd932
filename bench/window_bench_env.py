"""What the window benchmarks share: a private set of folders and a clean
environment for one run of the window test app (no session bus, software
GL, X11 on the given display), and the processes started under a pid."""
import os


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
