"""Runs the built sorvane on a virtual X display and reaches it through its
accessibility tree, as a screen reader or an automation tool does.

One `Session` owns everything it starts: Xvfb, a private session bus, the
accessibility bus launcher (and the registry daemon that bus activation starts),
and the application, all under a private HOME. Every wait has a timeout, the
whole test has one too, and teardown stops each process by its id, in reverse
order, also when a step failed.

Run a test with `run(test_function)`: exit code 0 on success, 1 on failure and
SKIP_CODE when a tool the test needs is not installed.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import uuid

SKIP_CODE = 77
# The virtual screen's size unless a test asks for another.
DEFAULT_SCREEN = "1280x800"
LIBEXEC_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# The checkout this file belongs to; the build folder comes from --build-dir.
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")


class Skip(Exception):
    """A tool the test needs is not installed."""


class TestTimeout(Exception):
    """The whole test ran out of time."""


def log(message):
    print("[e2e %6.2fs] %s" % (time.monotonic() - _T0, message), flush=True)


_T0 = time.monotonic()


# --- Imports that decide whether the test can run at all --------------------------

ATSPI_CALL_TIMEOUT_MS = 5000
_atspi_timeout_set = False


def _import_atspi():
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        gi.require_version("Gio", "2.0")
        from gi.repository import Atspi, Gio, GLib
    except (ImportError, ValueError) as error:
        raise Skip("python3-gi with the Atspi typelib is missing (%s)" % error)
    global _atspi_timeout_set
    if not _atspi_timeout_set:
        # The library gives up on a call after 0.8 s: on a loaded machine an
        # idle application's answer can wait that long for a processor, and
        # one lost answer fails a whole walk of the tree.
        Atspi.set_timeout(ATSPI_CALL_TIMEOUT_MS, 30000)
        _atspi_timeout_set = True
    return Atspi, Gio, GLib


def check_tools():
    for tool in ("Xvfb", "dbus-daemon"):
        if shutil.which(tool) is None:
            raise Skip("%s is not installed" % tool)
    if not os.access(LIBEXEC_LAUNCHER, os.X_OK):
        raise Skip("%s is not installed (at-spi2-core)" % LIBEXEC_LAUNCHER)
    _import_atspi()


# --- Processes -------------------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # If the test process is killed (ctest's timeout), its children go too.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _children_by_parent():
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                text = stat.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: split after the last ')'.
        fields = text[text.rfind(")") + 2:].split()
        table.setdefault(int(fields[1]), []).append(int(entry))
    return table


def descendants(pid):
    table = _children_by_parent()
    found, queue = [], [pid]
    while queue:
        for child in table.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def _parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def open_process(pid, parent=None):
    """A pidfd for the process `pid`, or None when it is gone. A number names
    a process only while that process lives: call this while the caller knows
    it to be the one meant (an unreaped child of ours, a process that still
    holds a bus connection). With `parent`, the process must still be that
    process's child once the pidfd is open, so that a number reused meanwhile
    is not taken for it."""
    try:
        fd = os.pidfd_open(pid)
    except OSError:
        return None
    if parent is not None and _parent_of(pid) != parent:
        os.close(fd)
        return None
    return fd


def _ended(pidfd, timeout=0.0):
    """Whether the process of the pidfd has ended (it reads as ready then)."""
    ready, _, _ = select.select([pidfd], [], [], max(timeout, 0.0))
    return bool(ready)


def _signal(pidfd, number):
    try:
        signal.pidfd_send_signal(pidfd, number)
    except ProcessLookupError:
        pass


def stop_pid(target, name, grace=5.0):
    """SIGTERM, then SIGKILL after `grace` seconds; never waits longer. Only a
    process that is still the one meant is signalled: `target` is a Popen
    (nothing is sent once it has been reaped, when its number may be
    another's), a pidfd from open_process(), or a process number that the
    caller has just seen to be the one meant."""
    process = target if isinstance(target, subprocess.Popen) else None
    if process is not None:
        if process.poll() is not None:
            return  # reaped: its number is free for anyone
        pidfd = open_process(process.pid)
    elif isinstance(target, int):
        pidfd = open_process(target)
    else:
        pidfd = os.dup(target.fd)
    if pidfd is None:
        return
    try:
        if _ended(pidfd):
            return
        _signal(pidfd, signal.SIGTERM)
        if not _ended(pidfd, grace):
            log("%s ignored SIGTERM: killing it" % name)
            _signal(pidfd, signal.SIGKILL)
            _ended(pidfd, 5.0)
    finally:
        os.close(pidfd)
    if process is not None:
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            log("%s (pid %d) did not end" % (name, process.pid))


class Pidfd:
    """A process held by its pidfd, for stop_pid()."""

    def __init__(self, fd):
        self.fd = fd

    def close(self):
        os.close(self.fd)


def _read_line_from_fd(fd, timeout, what):
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError("%s gave no answer within %.0f s" % (what, timeout))
        ready, _, _ = select.select([fd], [], [], remaining)
        if ready:
            chunk = os.read(fd, 256)
            if not chunk:
                raise RuntimeError("%s ended before it answered" % what)
            data += chunk
    return data.decode().strip()


# The running application, so that a wait ends as soon as it has crashed.
_watched_app = None


def wait_for(condition, timeout, what, interval=0.05):
    """Polls `condition` until it returns a true value, which it returns."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except AppExited:
            raise
        except Exception as error:  # a node may vanish while the tree changes
            last_error = error
        if _watched_app is not None and _watched_app[0].poll() is not None:
            process, session = _watched_app
            raise AppExited(process.returncode, session.log_text("sorvane"))
        if time.monotonic() >= deadline:
            detail = " (last error: %s)" % last_error if last_error else ""
            raise TimeoutError("timed out after %.0f s waiting for %s%s" % (timeout, what, detail))
        time.sleep(interval)


# --- Waiting for the application's start-up work ------------------------------
# The first window and the first rows come after the model's load and the first
# learning of the categories, which hold the main thread one model run at a
# time: the window answers nothing meanwhile. How long that takes is the
# machine's: seconds when idle, minutes when loaded many times over. These waits
# allow START_UP_WAIT seconds, and then go on as long as the application is
# still at work (it uses the processor, or a thread of it waits for one), up to
# START_UP_CEILING. An application that sits idle for IDLE_LIMIT fails them.
START_UP_WAIT = 60
START_UP_CEILING = 600
IDLE_LIMIT = 45  # seconds idle, after the first wait, before a wait fails
_QUIET = 3.0  # seconds in which a process is watched, unasked, for its work


def _processor_seconds(pid):
    """The processor time of a process, its live descendants and the children
    they reaped; None once it is gone."""
    total = None
    for member in [pid] + descendants(pid):
        try:
            with open("/proc/%d/stat" % member) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total = (total or 0.0) + sum(int(value) for value in fields[11:15]) / os.sysconf("SC_CLK_TCK")
    return total


def _runnable(pid):
    """Whether a thread of the process runs or waits for a processor."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return False
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "R":
                    return True
        except OSError:
            continue
    return False


def is_working(pid, quiet=_QUIET):
    """Whether the process is at work: watched for `quiet` seconds in which
    this side asks it nothing (answering is work too), it used the processor,
    or a thread of it was ready to run in a good part of the looks."""
    before = _processor_seconds(pid)
    if before is None:
        return False
    looks = ready = 0
    end = time.monotonic() + quiet
    while time.monotonic() < end:
        time.sleep(0.1)
        looks += 1
        ready += _runnable(pid)
    after = _processor_seconds(pid)
    if after is None:
        return False
    return after - before >= 0.05 or ready >= max(1, looks // 5)


def wait_while_working(condition, what, process=None, wait=START_UP_WAIT, ceiling=START_UP_CEILING,
                       interval=0.25):
    """wait_for() for what comes after the application's start-up work (its
    window, its first rows): `wait` seconds, then on while `process` (a Popen
    or a list of them; the launched application by default) is still at work,
    up to `ceiling`."""
    if process is None and _watched_app is not None:
        process = _watched_app[0]
    processes = [] if process is None else list(process) if isinstance(process, (list, tuple)) else [process]
    started = time.monotonic()
    limit = started + ceiling
    deadline = min(started + wait, limit)
    idle_since = None
    while True:
        try:
            return wait_for(condition, max(deadline - time.monotonic(), interval), what, interval)
        except TimeoutError as error:
            now = time.monotonic()
            waited = now - started
            if now >= limit:
                raise TimeoutError("%s, the most allowed for start-up work" % error) from None
            if any(p.poll() is None and is_working(p.pid) for p in processes):
                idle_since = None
                log("still at work after %.0f s: waiting on for %s" % (waited, what))
                deadline = min(time.monotonic() + 30, limit)
                continue
            # Idle for a moment is not idle for good: on a loaded machine the
            # application may wait for a starved bus service, and the
            # condition's own calls may be what is slow. Only a while idle
            # without the condition met fails.
            idle_since = now if idle_since is None else idle_since
            if now - idle_since >= IDLE_LIMIT:
                raise TimeoutError("timed out after %.0f s waiting for %s: the application was idle for %.0f s"
                                   % (waited, what, now - idle_since)) from None
            deadline = min(time.monotonic() + 5, limit)


def _homes_base(build_dir):
    """A folder for private homes that the application's path check accepts:
    not under a system folder such as /tmp, and not hidden."""
    system = ("/tmp", "/var", "/dev", "/proc", "/usr", "/etc", "/bin", "/private")
    for candidate in (os.path.join(build_dir, "test-homes"),
                      os.path.join(os.path.expanduser("~"), "sorvane-test-homes")):
        path = os.path.normpath(candidate)
        if any(path == s or path.startswith(s + "/") for s in system) or "/." in path:
            continue
        try:
            os.makedirs(path, exist_ok=True)
            return path
        except OSError:
            continue
    raise RuntimeError("no folder for a private home outside system folders")


# --- The session ----------------------------------------------------------------

class Session:
    """Virtual display, private buses, private home and the application."""

    def __init__(self, build_dir, name, screen=DEFAULT_SCREEN):
        self.build_dir = os.path.abspath(build_dir)
        self.name = name
        self.screen_size = screen  # "WIDTHxHEIGHT"
        self.binary = os.path.join(self.build_dir, "bin", "sorvane")
        self.screenshots = os.path.join(self.build_dir, "screenshots")
        self.root = os.path.join(_homes_base(self.build_dir), "e2e-%s-%s" % (name, uuid.uuid4().hex[:8]))
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.config_home = os.path.join(self.home, ".config")
        self.cache_home = os.path.join(self.home, ".cache")
        # Sockets live in a short private folder: unix socket paths are limited.
        self.runtime = tempfile.mkdtemp(prefix="sorvane-e2e-")
        os.chmod(self.runtime, 0o700)
        for folder in (self.home, self.data_home, self.config_home, self.cache_home):
            os.makedirs(folder, exist_ok=True)
        self.display = None
        self.bus_address = None
        self.a11y_address = None
        self._processes = []  # (name, Popen), in start order
        self.app = None
        self._atspi = None
        self.failed = False

    # Documents folder the application files into.
    @property
    def documents(self):
        return os.path.join(self.home, "Documents")

    @property
    def categories_file(self):
        return os.path.join(self.data_home, "com.sorvane.demo", "categories.json")

    def make_folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def incoming_copies(self, *relatives):
        """Copies fixture documents into the folder "incoming"; returns their paths in order."""
        incoming = self.make_folder("incoming")
        paths = []
        for relative in relatives:
            target = os.path.join(incoming, os.path.basename(relative))
            shutil.copyfile(os.path.join(FIXTURES, relative), target)
            paths.append(target)
        return paths

    def incoming_documents(self, stem, count):
        """Writes `count` short English documents "STEM_NN.txt" into the folder
        "incoming"; returns their paths in order."""
        incoming = self.make_folder("incoming")
        subjects = ("the repair of the garden fence", "a train ticket to the coast", "the dentist appointment",
                    "the quarterly team budget", "a library book returned late")
        paths = []
        for index in range(1, count + 1):
            path = os.path.join(incoming, "%s_%02d.txt" % (stem, index))
            with open(path, "w", encoding="utf-8") as f:
                f.write("Note number %d about %s, written down to be filed later.\n"
                        % (index, subjects[index % len(subjects)]))
            paths.append(path)
        return paths

    def _env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime,
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        }
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def _spawn(self, name, argv, env=None, pass_fds=(), log=True):
        out = open(os.path.join(self.root, name + ".log"), "wb") if log else subprocess.DEVNULL
        process = subprocess.Popen(argv, env=env or self._env(), stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT, pass_fds=pass_fds,
                                   preexec_fn=_die_with_parent)
        if log:
            out.close()
        self._processes.append((name, process))
        return process

    def log_text(self, name):
        try:
            with open(os.path.join(self.root, name + ".log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # -- start-up, in order ---------------------------------------------------

    def start(self):
        self._start_xvfb()
        self._start_session_bus()
        self._start_accessibility_bus()
        return self

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        try:
            self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen_size + "x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = None
            number = _read_line_from_fd(read_fd, 15, "Xvfb")
        finally:
            if write_fd is not None:
                os.close(write_fd)
            os.close(read_fd)
        self.display = ":" + number
        log("Xvfb on display %s" % self.display)

    def _start_session_bus(self):
        read_fd, write_fd = os.pipe()
        try:
            self._spawn("dbus-session", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=unix:path=%s/bus" % self.runtime,
                                         "--print-address=%d" % write_fd], pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = None
            self.bus_address = _read_line_from_fd(read_fd, 15, "dbus-daemon")
        finally:
            if write_fd is not None:
                os.close(write_fd)
            os.close(read_fd)
        log("session bus at %s" % self.bus_address)

    def _session_connection(self):
        _, Gio, _ = _import_atspi()
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        return Gio.DBusConnection.new_for_address_sync(self.bus_address, flags, None, None)

    def _start_accessibility_bus(self):
        _, Gio, GLib = _import_atspi()
        self._spawn("at-spi-bus-launcher", [LIBEXEC_LAUNCHER, "--launch-immediately"])
        connection = self._session_connection()

        def address():
            reply = connection.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                         None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 1000, None)
            return reply.unpack()[0]

        self.a11y_address = wait_for(address, 15, "the accessibility bus address")
        connection.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                             GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                             None, Gio.DBusCallFlags.NONE, 2000, None)
        connection.close_sync(None)
        log("accessibility bus at %s" % self.a11y_address)
        # The test process reaches the tree over the same buses.
        os.environ["DISPLAY"] = self.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        Atspi, _, _ = _import_atspi()
        Atspi.init()
        self._atspi = Atspi

    def launch(self, *arguments, extra_env=None):
        """Starts the application and returns its accessible application node."""
        if not os.access(self.binary, os.X_OK):
            raise RuntimeError("the application is not built: %s" % self.binary)
        env = self._env()
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                    "QT_ACCESSIBILITY": "1"})
        env.update(extra_env or {})
        process = self._spawn("sorvane", [self.binary] + [str(a) for a in arguments], env=env)
        self.app_process = process
        global _watched_app
        _watched_app = (process, self)
        log("started sorvane (pid %d) with %d argument(s)" % (process.pid, len(arguments)))

        def on_bus():
            if process.poll() is not None:
                raise AppExited(process.returncode, self.log_text("sorvane"))
            return self.application_node(process.pid)

        self.app = wait_while_working(on_bus, "the application on the accessibility bus", process, wait=20)
        log("application on the accessibility bus")
        return self.app

    def application_node(self, pid):
        Atspi = self._atspi
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            node = desktop.get_child_at_index(index)
            if node is not None and node.get_process_id() == pid:
                node.set_cache_mask(Atspi.Cache.NONE)  # every read is live
                return node
        return None

    def drag_files(self, paths, target):
        """Drags the files from a small drag-source window onto the middle of
        the accessible node `target` with the pointer (xdotool), as a user
        drags them from a file manager. Returns once the drag has ended."""
        if shutil.which("xdotool") is None:
            raise Skip("xdotool is not installed")
        source = os.path.join(self.build_dir, "bin", "sorvane-e2e-drag-source")
        if not os.access(source, os.X_OK):
            raise RuntimeError("the drag source is not built: %s" % source)
        env = self._env()
        env["QT_QPA_PLATFORM"] = "xcb"
        name = "drag-source-%d" % len(self._processes)
        process = self._spawn(name, [source] + [str(p) for p in paths], env=env)
        wait_for(lambda: "ready" in self.log_text(name) or process.poll() is not None, 15, "the drag source")
        if process.poll() is not None:
            raise RuntimeError("the drag source ended early:\n" + self.log_text(name))
        x, y, width, height = extents(target)
        tx, ty = x + width // 2, y + height // 2
        xdotool = self.xdotool

        # Press inside the source, move far enough to start the drag, then
        # travel to the target in steps so that every window on the way hears
        # of it, and let go there.
        xdotool("mousemove", 60, 60)
        xdotool("mousedown", 1)
        for step in range(1, 4):
            xdotool("mousemove", 60 + 10 * step, 60 + 10 * step)
            time.sleep(0.05)
        steps = 12
        for step in range(1, steps + 1):
            xdotool("mousemove", 90 + (tx - 90) * step // steps, 90 + (ty - 90) * step // steps)
            time.sleep(0.05)
        xdotool("mousemove", tx + 2, ty)
        time.sleep(0.2)
        xdotool("mouseup", 1)
        wait_for(lambda: "dropped" in self.log_text(name), 15, "the end of the drag")
        log("drag ended: %s" % self.log_text(name).strip().splitlines()[-1])

    def xdotool(self, *arguments):
        """Runs xdotool on the session's display: real pointer and keys, which
        a window blocked by a modal dialog does not take (actions through the
        accessibility tree reach it all the same)."""
        if shutil.which("xdotool") is None:
            raise Skip("xdotool is not installed")
        subprocess.run(["xdotool"] + [str(a) for a in arguments], env=self._env(), check=True, timeout=10)

    def give_main_window_the_keyboard(self):
        """The display has no window manager to give a new window the
        keyboard, as a desktop does when a window opens: the test does."""
        self.xdotool("search", "--name", "^Sorvane$", "windowfocus", "--sync")

    def click_at(self, x, y):
        self.xdotool("mousemove", x, y)
        time.sleep(0.05)
        self.xdotool("click", 1)

    def type_keys(self, text):
        self.xdotool("type", "--delay", 30, text)

    # -- teardown, in reverse order ------------------------------------------

    def _bus_client_pids(self, address):
        """(process id, Pidfd) of every client of one of our private buses: the
        services the bus started by activation are not our children, so this
        is how to reach them (the accessibility registry, dconf...)."""
        if not address:
            return []
        _, Gio, GLib = _import_atspi()
        pids = []
        try:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
            names = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "ListNames", None,
                                         GLib.VariantType("(as)"), Gio.DBusCallFlags.NONE,
                                         1000, None).unpack()[0]
            own = connection.get_unique_name()
            for name in names:
                if not name.startswith(":") or name == own:
                    continue
                try:
                    pid = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                               GLib.Variant("(s)", (name,)), GLib.VariantType("(u)"),
                                               Gio.DBusCallFlags.NONE, 1000, None).unpack()[0]
                except Exception:
                    continue  # it left meanwhile
                if pid == os.getpid() or pid in [p for p, _ in pids]:
                    continue
                # Held by its pidfd, opened while the connection is still
                # there: the number is then still that client's.
                fd = open_process(pid)
                if fd is None:
                    continue
                still = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "NameHasOwner", GLib.Variant("(s)", (name,)),
                                             GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 1000,
                                             None).unpack()[0]
                if still:
                    pids.append((pid, Pidfd(fd)))
                else:
                    os.close(fd)
            connection.close_sync(None)
        except Exception as error:
            log("could not list the clients of %s: %s" % (address, error))
        return pids

    def stop(self):
        global _watched_app
        _watched_app = None
        ours = {process.pid for _, process in self._processes}
        stopped_services = False
        # Children before their parents, so that nothing is left to be adopted.
        for name, process in reversed(self._processes):
            if not stopped_services and name in ("at-spi-bus-launcher", "dbus-session"):
                # The application is gone; what is still on our buses was started
                # through them (by activation), so it is ours to stop as well.
                for pid, held in self._bus_client_pids(self.a11y_address) + self._bus_client_pids(self.bus_address):
                    if pid not in ours:
                        stop_pid(held, "bus service %d" % pid)
                    held.close()
                stopped_services = True
            # Only a process not yet reaped is still ours, and so are its
            # descendants while each is still its parent's child: numbers of
            # processes that ended long ago belong to others by now.
            if process.poll() is None:
                table = _children_by_parent()
                held, queue = [], [process.pid]
                while queue:
                    parent = queue.pop()
                    for child in table.get(parent, []):
                        fd = open_process(child, parent=parent)
                        if fd is not None:
                            held.append((child, Pidfd(fd)))
                            queue.append(child)
                for child, handle in reversed(held):
                    stop_pid(handle, "a process started by %s (pid %d)" % (name, child))
                    handle.close()
            stop_pid(process, "%s (pid %d)" % (name, process.pid))
        self.cross_thread_warnings = self._cross_thread_warnings()
        if self.cross_thread_warnings:
            self.failed = True
        shutil.rmtree(self.runtime, ignore_errors=True)
        if self.failed and not os.environ.get("CI"):
            log("kept the session's folder for inspection: %s" % self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def _cross_thread_warnings(self):
        """The lines in which an instance's Qt complained of an object used
        from a thread other than its own: such a use is a data race."""
        warning = re.compile(r"QtDBus: cannot relay signals|from another thread|in a different thread")
        return ["%s: %s" % (name, line) for name, process in self._processes if process.args[0] == self.binary
                for line in self.log_text(name).splitlines() if warning.search(line)]

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            # The with-block never runs, so its exit would not stop what did start.
            self.__exit__(*sys.exc_info())
            raise

    def __exit__(self, kind, value, tb):
        signal.alarm(0)  # teardown has bounded waits of its own
        if kind is not None:
            self.failed = True
            if self.display:
                try:
                    self.screenshot("failure")
                except Exception as error:
                    log("no screenshot of the failure: %s" % error)
            log("application output:\n" + self.log_text("sorvane")[-4000:])
        self.stop()
        if kind is None and self.cross_thread_warnings:
            raise AssertionError("an instance used an object from another thread:\n"
                                 + "\n".join(self.cross_thread_warnings))
        return False

    # -- screenshots ----------------------------------------------------------

    def screenshot(self, name, node=None):
        """The display, or the window of `node` alone, as
        build/screenshots/e2e-<test>-<name>.png."""
        try:
            from Xlib import X, display as xdisplay
            from PIL import Image
        except ImportError as error:
            log("screenshot %s not taken: python3-xlib or python3-pil missing (%s)" % (name, error))
            return None
        os.makedirs(self.screenshots, exist_ok=True)
        connection = xdisplay.Display(self.display)
        try:
            root = connection.screen().root
            geometry = root.get_geometry()
            raw = root.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
            image = Image.frombytes("RGB", (geometry.width, geometry.height), raw.data, "raw", "BGRX")
        finally:
            connection.close()
        box = extents(node) if node is not None else None
        if box and box[2] > 0 and box[3] > 0:
            x, y, width, height = box
            image = image.crop((max(x, 0), max(y, 0), min(x + width, image.width),
                                min(y + height, image.height)))
        path = os.path.join(self.screenshots, "e2e-%s-%s.png" % (self.name, name))
        image.save(path)
        log("screenshot %s" % path)
        return path


def x_window_title(window, net_wm_name, utf8):
    """The title of an X window (its _NET_WM_NAME, else its WM_NAME); None
    when it cannot be read, as when the window is gone."""
    try:
        prop = window.get_full_property(net_wm_name, utf8)
        return prop.value.decode("utf-8") if prop else window.get_wm_name()
    except Exception:
        return None


class Desktop:
    """A window manager (openbox) on the session's display, and what it did as
    the X server tells it: the frame it put around each application window
    (title bar and borders, _NET_FRAME_EXTENTS) and the work area that panels
    leave (_NET_WORKAREA). Without a window manager windows have no frame at
    all. Make it before the application starts, so that every window it shows
    is managed from its first map; the session stops it with the rest."""

    def __init__(self, session):
        if shutil.which("openbox") is None:
            raise Skip("openbox is not installed")
        try:
            from Xlib import X, display as xdisplay
        except ImportError as error:
            raise Skip("python3-xlib is missing (%s)" % error)
        self.X = X
        self.connection = xdisplay.Display(session.display)
        self.root = self.connection.screen().root
        self.screen = (self.connection.screen().width_in_pixels, self.connection.screen().height_in_pixels)
        self._panels = []  # their windows live as long as this connection
        session._spawn("openbox", ["openbox", "--sm-disable"])
        # The work area comes after the screen is taken: windows mapped before
        # then may be left unmanaged.
        wait_for(lambda: self._cardinals(self.root, "_NET_SUPPORTING_WM_CHECK")
                 and self._cardinals(self.root, "_NET_WORKAREA"), 60, "the window manager")
        log("openbox manages the %dx%d screen" % self.screen)

    def _atom(self, name):
        return self.connection.intern_atom(name)

    def _cardinals(self, window, name):
        try:
            prop = window.get_full_property(self._atom(name), self.X.AnyPropertyType)
        except Exception:
            return None  # the window went away
        return list(prop.value) if prop is not None else None

    def work_area(self):
        """(x, y, width, height) of the screen less its panels."""
        area = self._cardinals(self.root, "_NET_WORKAREA")
        return tuple(area[:4]) if area and len(area) >= 4 else (0, 0) + self.screen

    def add_panel(self, height):
        """A panel along the bottom edge, `height` pixels tall, as a desktop's
        task bar: the work area ends above it."""
        width, screen_height = self.screen
        panel = self.root.create_window(0, screen_height - height, width, height, 0,
                                        self.connection.screen().root_depth,
                                        background_pixel=self.connection.screen().black_pixel)
        panel.change_property(self._atom("_NET_WM_WINDOW_TYPE"), self._atom("ATOM"), 32,
                              [self._atom("_NET_WM_WINDOW_TYPE_DOCK")])
        panel.change_property(self._atom("_NET_WM_STRUT"), self._atom("CARDINAL"), 32, [0, 0, 0, height])
        panel.change_property(self._atom("_NET_WM_STRUT_PARTIAL"), self._atom("CARDINAL"), 32,
                              [0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1])
        from Xlib import Xutil
        # Where it asks to be, or the window manager places it as it likes.
        panel.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize, x=0, y=screen_height - height,
                                  width=width, height=height)
        panel.map()
        self.connection.sync()
        self._panels.append(panel)
        # The window manager, while it still starts, can miss a dock mapped
        # then: the panel is mapped anew until its strut is taken in.
        for attempt in range(6):
            try:
                wait_for(lambda: self.work_area()[3] == screen_height - height, 10, "the work area above the panel")
                break
            except TimeoutError:
                if attempt == 5:
                    raise
                log("the work area is %s: mapping the panel again" % (self.work_area(),))
                panel.unmap()
                self.connection.sync()
                panel.map()
                self.connection.sync()
        log("work area %s" % (self.work_area(),))

    def _client(self, title):
        for wid in self._cardinals(self.root, "_NET_CLIENT_LIST") or []:
            window = self.connection.create_resource_object("window", wid)
            if x_window_title(window, self._atom("_NET_WM_NAME"), self._atom("UTF8_STRING")) == title:
                return window
        return None

    def frame(self, title):
        """((x, y, width, height) of the window titled `title` with its frame,
        (left, right, top, bottom) of the frame), or None while the window
        manager has not framed and shown it."""
        window = self._client(title)
        if window is None:
            return None
        try:
            extents = self._cardinals(window, "_NET_FRAME_EXTENTS")
            if not extents or len(extents) != 4 or window.get_attributes().map_state != self.X.IsViewable:
                return None
            geometry = window.get_geometry()
            origin = self.root.translate_coords(window, 0, 0)
        except Exception:
            return None
        left, right, top, bottom = extents
        return ((origin.x - left, origin.y - top, geometry.width + left + right, geometry.height + top + bottom),
                tuple(extents))

    def settled_frame(self, title, timeout=30):
        """The frame of the window titled `title` once it holds still (the same
        on reads 0.3 s apart), and every different frame seen before."""
        seen = []

        def still():
            first = self.frame(title)
            if first is None:
                return None
            if not seen or seen[-1] != first:
                seen.append(first)
            time.sleep(0.3)
            return first if self.frame(title) == first else None

        frame = wait_for(still, timeout, "the framed window %r holding still" % title)
        log("%r framed at %s; seen %s" % (title, frame, seen))
        return frame, seen


class AppExited(Exception):
    def __init__(self, code, output):
        super().__init__("the application ended with code %s:\n%s" % (code, output[-3000:]))


# --- The accessibility tree ------------------------------------------------------

def atspi():
    return _import_atspi()[0]


def role_name(node):
    return node.get_role_name()


def is_visible(node):
    Atspi = atspi()
    states = node.get_state_set()
    return states.contains(Atspi.StateType.VISIBLE) and states.contains(Atspi.StateType.SHOWING)


def children(node):
    result = []
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            result.append(child)
    return result


def _matches(node, role, name):
    if role is not None and node.get_role() != role:
        return False
    if name is None:
        return True
    text = node.get_name() or ""
    if isinstance(name, re.Pattern):
        return name.fullmatch(text) is not None
    if callable(name):
        return name(text)
    return text == name


def find_all(root, role=None, name=None, visible_only=True):
    """Every node under `root` (itself included) with that role and name; `name`
    is a string, a compiled pattern (full match) or a predicate on the name.
    Hidden subtrees are skipped unless `visible_only` is false."""
    found = []
    stack = [root]
    while stack:
        node = stack.pop()
        try:
            if visible_only and node is not root and not is_visible(node):
                continue
            if _matches(node, role, name):
                found.append(node)
            stack.extend(reversed(children(node)))
        except Exception:
            continue  # the node went away while we walked
    return found


def find(root, role=None, name=None, visible_only=True):
    nodes = find_all(root, role, name, visible_only)
    return nodes[0] if nodes else None


class NamesSeen:
    """Every accessible name that the application's objects take from now on,
    heard as it changes: a text that shows only for a while (a success line)
    is seen even when a busy machine polls the tree too slowly for it.
    seen(name) lets the events in and answers."""

    EVENTS = ("object:property-change:accessible-name", "object:text-changed:insert")

    def __init__(self):
        Atspi, _, GLib = _import_atspi()
        self._context = GLib.MainContext.default()
        self.names = set()
        self._listener = Atspi.EventListener.new(self._heard)
        for event in self.EVENTS:
            self._listener.register(event)

    def _heard(self, event):
        try:
            name = event.source.get_name()
        except Exception:
            return
        if name:
            self.names.add(name)

    def seen(self, name):
        while self._context.iteration(False):
            pass
        return name in self.names

    def wait_for_label(self, root, name, timeout, what):
        """Waits until the label `name` was heard, or is found under root while
        it shows."""
        Atspi, _, _ = _import_atspi()
        wait_for(lambda: self.seen(name) or find(root, Atspi.Role.LABEL, name) is not None, timeout, what)

    def close(self):
        for event in self.EVENTS:
            self._listener.deregister(event)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def wait_for_node(root, role=None, name=None, timeout=10, what=None):
    description = what or "%s %r" % (role.value_nick if role is not None else "node", name)
    try:
        return wait_for(lambda: find(root, role, name), timeout, description)
    except TimeoutError as error:
        raise TimeoutError("%s; the tree holds:\n%s" % (error, dump(root)[:6000])) from None


def main_window(app, process=None):
    """The main window, once the start-up work lets it answer."""
    try:
        return wait_while_working(lambda: find(app, atspi().Role.FRAME, "Sorvane"), "the main window", process)
    except TimeoutError as error:
        raise TimeoutError("%s; the tree holds:\n%s" % (error, dump(app)[:6000])) from None


def ancestors(node):
    result = []
    parent = node.get_parent()
    while parent is not None:
        result.append(parent)
        parent = parent.get_parent()
    return result


def windows(app, visible_only=True):
    result = [w for w in children(app)]
    return [w for w in result if not visible_only or is_visible(w)]


def extents(node):
    """(x, y, width, height) of a node on the screen, or None."""
    Atspi = atspi()
    component = node.get_component_iface()
    if component is None:
        return None
    rect = component.get_extents(Atspi.CoordType.SCREEN)
    return rect.x, rect.y, rect.width, rect.height


def place(node):
    """Which node this is: its place in the tree (names repeat)."""
    path = []
    while node is not None:
        path.append(node.get_index_in_parent())
        node = node.get_parent()
    return tuple(reversed(path))


def press(node):
    """Runs the node's press action (Qt's animated click: its effect lands a
    little later, so callers wait for the effect)."""
    action = node.get_action_iface()
    if action is None:
        raise RuntimeError("%s %r has no actions" % (role_name(node), node.get_name()))
    names = [action.get_action_name(i) for i in range(action.get_n_actions())]
    for wanted in ("Press", "press", "click", "Toggle"):
        if wanted in names:
            if not action.do_action(names.index(wanted)):
                raise RuntimeError("the press on %r was refused" % node.get_name())
            return
    raise RuntimeError("%r offers no press action (has %s)" % (node.get_name(), names))


def is_enabled(node):
    Atspi = atspi()
    states = node.get_state_set()
    return states.contains(Atspi.StateType.ENABLED) or states.contains(Atspi.StateType.SENSITIVE)


def focused(window):
    """The node of the window that has the keyboard focus, or None."""
    Atspi = atspi()
    for node in find_all(window):
        if node is not window and node.get_state_set().contains(Atspi.StateType.FOCUSED):
            return node
    return None


def wait_for_enabled_button(window, name, timeout, what):
    """Waits for an enabled push button named `name`; prints the window's
    tree when it does not come."""
    def enabled_button():
        button = find(window, atspi().Role.PUSH_BUTTON, name)
        return button if button is not None and is_enabled(button) else None

    try:
        return wait_for(enabled_button, timeout, what)
    except TimeoutError:
        print(dump(window))
        raise


def dump(node, depth=0, out=None, visible_only=True):
    """The tree under `node` as indented text, for failure messages."""
    lines = out if out is not None else []
    try:
        if visible_only and depth and not is_visible(node):
            return lines
        lines.append("%s%s %r" % ("  " * depth, role_name(node), node.get_name()))
        for child in children(node):
            dump(child, depth + 1, lines, visible_only)
    except Exception as error:
        lines.append("%s<gone: %s>" % ("  " * depth, error))
    return lines if out is not None else "\n".join(lines)


# --- The main window's rows ------------------------------------------------------

ROW_BUTTONS = ("Move", "Revert")


def row_for(root, file_name):
    """The row of one suggestion: the group named after the file that holds its
    Move or Revert button (the file name's own button holds none)."""
    Atspi = atspi()
    for node in find_all(root, name=file_name):
        if find(node, Atspi.Role.PUSH_BUTTON, lambda text: text in ROW_BUTTONS) is not None:
            return node
    return None


def row_destination(row):
    """The destination folder a row shows: the button after the arrow."""
    Atspi = atspi()
    after_arrow = False
    for node in find_all(row):
        if node.get_role() == Atspi.Role.LABEL and node.get_name() == "\u2192":
            after_arrow = True
        elif after_arrow and node.get_role() == Atspi.Role.PUSH_BUTTON:
            return node.get_name()
    return None


def wait_for_classified_row(window, file_name):
    """Waits until the file's row shows its confidence badge; returns the row.
    The window answers nothing while the model classifies: the wait goes on
    while the application is at work."""
    Atspi = atspi()
    badge = re.compile(r"\d{1,3}% conf\.|Lang limited|Unreadable")

    def classified():
        row = row_for(window, file_name)
        if row is not None and find(row, Atspi.Role.LABEL, badge) is not None:
            return row
        return None

    return wait_while_working(classified, "the classified row of %s" % file_name)


def category_row_button(window, name, button_text):
    """The button of the category page's row that shows `name`: the nearest
    group around the name's label that holds a row button. None when that
    row's button has another text ("Add" for a template, "Edit" for a category)."""
    Atspi = atspi()
    for label in find_all(window, Atspi.Role.LABEL, name):
        for ancestor in ancestors(label):
            buttons = find_all(ancestor, Atspi.Role.PUSH_BUTTON, lambda text: text in ("Add", "Edit"))
            if not buttons:
                continue
            # More than one means the label sits in no row of its own.
            if len(buttons) == 1 and buttons[0].get_name() == button_text:
                return buttons[0]
            break
    return None


def stored_categories(session):
    """The categories file's entries by name, each with "folder": its path with
    "~" expanded to the session's home."""
    import json
    with open(session.categories_file, encoding="utf-8") as f:
        data = json.load(f)
    if isinstance(data, dict):
        data = data.get("categories", [])
    entries = {}
    for entry in data:
        path = entry.get("path", "")
        entry["folder"] = session.home + path[1:] if path.startswith("~") else path
        entries[entry.get("name")] = entry
    return entries


def read_trace(path):
    """The entries of a SORVANE_TEST_TRACE file, one JSON object a line; none
    while the file is missing or a line is still being written."""
    import json
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def settings_window(app):
    for node in windows(app):
        if node.get_name() == "Settings":
            return node
    return None


# --- Running a test --------------------------------------------------------------

def _parse_arguments(argv):
    build_dir = os.path.join(SOURCE_DIR, "build")
    timeout = 900
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--build-dir":
            build_dir = args.pop(0)
        elif arg == "--timeout":
            timeout = int(args.pop(0))
        else:
            raise SystemExit("unknown argument %s" % arg)
    return build_dir, timeout


def run(test, name, screen=DEFAULT_SCREEN):
    """Runs `test(session)` in a fresh session, on a virtual screen of
    `screen` ("WIDTHxHEIGHT"), and exits with its verdict."""
    build_dir, timeout = _parse_arguments(sys.argv[1:])
    try:
        check_tools()
    except Skip as reason:
        print("SKIPPED: %s" % reason, flush=True)
        sys.exit(SKIP_CODE)

    def on_alarm(_signal, _frame):
        raise TestTimeout("the whole test ran longer than %d s" % timeout)

    def on_terminate(_signal, _frame):
        raise TestTimeout("terminated from outside")

    signal.signal(signal.SIGALRM, on_alarm)
    signal.signal(signal.SIGTERM, on_terminate)
    signal.alarm(timeout)
    started = time.monotonic()
    try:
        with Session(build_dir, name, screen=screen) as session:
            test(session)
    except Exception:
        signal.alarm(0)
        traceback.print_exc()
        print("FAILED after %.1f s" % (time.monotonic() - started), flush=True)
        sys.exit(1)
    signal.alarm(0)
    print("PASSED in %.1f s" % (time.monotonic() - started), flush=True)
    sys.exit(0)
