#!/usr/bin/env python3
"""Launches the built sorvane on a private session bus: one running instance,
files handed over by later launches, the Services route and its limits."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SORVANE = os.environ.get("SORVANE_BIN", "")
NAME = "com.sorvane.demo"
PATH = "/com/sorvane/demo"


# Sends Open for one URI without waiting for the answer and leaves a moment
# after the application's name has an owner (a desktop's launcher that goes
# on with its own work).
SEND_AND_LEAVE = """
import sys, time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.call("com.sorvane.demo", "/com/sorvane/demo", "org.freedesktop.Application", "Open",
         GLib.Variant("(asa{sv})", ([sys.argv[1]], {})), None, Gio.DBusCallFlags.NONE, -1, None, None, None)
bus.flush_sync(None)
end = time.monotonic() + 30
while time.monotonic() < end:
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", ("com.sorvane.demo",)), None, Gio.DBusCallFlags.NONE, -1, None)
    if owned.unpack()[0]:
        break
    time.sleep(0.01)
time.sleep(float(sys.argv[2]))
"""

# Sends one Services item, "/" and that many "a", and waits for the answer;
# an error goes to stderr.
SEND_ONE_ITEM = """
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
try:
    bus.call_sync("com.sorvane.demo", "/com/sorvane/demo", "com.sorvane.demo.Services", "LoadFilesFromService",
                  GLib.Variant("(ass)", (["/" + "a" * int(sys.argv[1])], "")), None, Gio.DBusCallFlags.NONE, -1, None)
except GLib.Error as error:
    sys.exit(error.message)
"""


def wait_for(predicate, timeout=20.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Session:
    """A private session bus, a temporary home and a trace file."""

    def __init__(self, with_bus=True, activation=False, model=False):
        self.root = tempfile.mkdtemp(prefix="sorvane-intake-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        for folder in (self.home, self.runtime):
            os.makedirs(folder, mode=0o700)
        self.trace = os.path.join(self.root, "trace.jsonl")
        self.gate = os.path.join(self.root, "show-window")
        self.processes = []
        self.bus = None
        env = dict(os.environ)
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"), XDG_RUNTIME_DIR=self.runtime,
                   QT_QPA_PLATFORM="offscreen", SORVANE_TEST_TRACE=self.trace,
                   SORVANE_TEST_HOLD_WINDOW=self.gate, OMP_THREAD_LIMIT="1",
                   # No model here unless asked: the hand-over is under test, not
                   # classification, which then takes the quick file-name rules
                   # and never stalls the instance for long on a loaded machine.
                   SORVANE_RESOURCE_DIR=os.path.join(self.root, "no-resources"))
        if model:
            env.pop("SORVANE_RESOURCE_DIR")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if activation:
            # The bus starts the program from the build tree's activation file,
            # with the bus's environment.
            env["XDG_DATA_DIRS"] = os.path.join(os.path.dirname(os.path.dirname(SORVANE)), "share")
        if with_bus:
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
            self.bus.stdout.close()
        else:
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.root, "no-bus")
        self.env = env

    def owner_pid(self):
        result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                 "string:" + NAME], env=self.env, capture_output=True, text=True, timeout=10)
        words = result.stdout.split()
        return int(words[-1]) if result.returncode == 0 and words and words[-1].isdigit() else None

    def close(self):
        # An instance the bus started is no child of ours: end it by its id.
        pid = self.owner_pid() if self.bus else None
        if pid and all(p.pid != pid for p in self.processes):
            os.kill(pid, 15)
            wait_for(lambda: not os.path.exists("/proc/%d" % pid), timeout=10)
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.bus:
            self.bus.terminate()
            self.bus.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)

    def file(self, name, text="some words about an invoice\n"):
        path = os.path.join(self.root, name)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
        return path

    def start(self, *arguments, extra_env=None, stderr_path=None):
        env = dict(self.env)
        env.update(extra_env or {})
        err = open(stderr_path, "w") if stderr_path else subprocess.DEVNULL
        process = subprocess.Popen([SORVANE, *arguments], env=env, cwd=self.root,
                                   stdout=subprocess.DEVNULL, stderr=err)
        if stderr_path:
            err.close()
        self.processes.append(process)
        return process

    def run(self, *arguments, timeout=40):
        return self.launch(*arguments, timeout=timeout).returncode

    def launch(self, *arguments, timeout=40, env=None, cwd=None):
        """Runs one launch to its end; its exit status and stderr."""
        return subprocess.run([SORVANE, *arguments], env=env or self.env, cwd=cwd or self.root, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def without_display(self):
        env = dict(self.env)
        for name in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return env

    def name_owned(self):
        result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                 "string:" + NAME], env=self.env, capture_output=True, text=True, timeout=10)
        return "boolean true" in result.stdout

    def dbus_send(self, interface_method, *arguments):
        return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=" + NAME, PATH,
                               interface_method, *arguments], env=self.env, capture_output=True, text=True,
                              timeout=20)

    def release_window(self):
        open(self.gate, "w").close()

    def trace_entries(self):
        try:
            with open(self.trace, encoding="utf-8") as handle:
                return [json.loads(line) for line in handle if line.strip()]
        except FileNotFoundError:
            return []

    def deliveries(self):
        return [entry for entry in self.trace_entries() if "delivery" in entry]

    def logs(self):
        return [entry["log"] for entry in self.trace_entries() if "log" in entry]


class IntakeTest(unittest.TestCase):
    def session(self, **kwargs):
        session = Session(**kwargs)
        self.addCleanup(session.close)
        return session

    def test_later_launches_hand_their_files_to_the_running_instance(self):
        s = self.session()
        a, b, c = s.file("a.txt"), s.file("b.txt"), s.file("c.txt")
        first = s.start("a.txt")
        self.assertTrue(wait_for(s.name_owned), "the first instance never took the bus name")

        # Before the window is shown: a second launch ends at once with success.
        started = time.monotonic()
        self.assertEqual(s.run("file://" + b), 0)
        self.assertLess(time.monotonic() - started, 10)
        time.sleep(0.3)
        self.assertEqual(s.deliveries(), [])

        # Both requests arrive together, as one new run, in arrival order.
        s.release_window()
        self.assertTrue(wait_for(lambda: s.deliveries()))
        time.sleep(0.5)
        self.assertEqual(s.deliveries(), [{"delivery": "handleDroppedFiles", "files": [a, b]}])

        # Once the window is shown, files go straight in, added to the list.
        self.assertEqual(s.run(c, a), 0)
        self.assertTrue(wait_for(lambda: len(s.deliveries()) == 2))
        time.sleep(0.5)
        self.assertEqual(s.deliveries()[1], {"delivery": "handleAdditionalFiles", "files": [c, a]})

        # A launch without files only brings the window forward.
        self.assertEqual(s.run(), 0)
        time.sleep(0.3)
        self.assertEqual(len(s.deliveries()), 2)

        # One process left: the first.
        self.assertIsNone(first.poll())
        self.assertEqual([p.poll() is None for p in s.processes], [True])

    def test_a_hand_over_to_an_instance_busy_classifying_is_never_lost(self):
        # The first instance learns its categories and classifies with the
        # model: its main thread is busy for seconds at a time. Requests are
        # judged and answered the moment they arrive, so each launch ends
        # with success only once its file is taken, and every file arrives.
        s = self.session(model=True)
        s.release_window()
        first_files = [s.file("first%02d.txt" % i, "An invoice for %d hours of consulting work.\n" % i)
                       for i in range(12)]
        first = s.start(*first_files)
        self.assertTrue(wait_for(lambda: s.deliveries(), timeout=60), "the first instance never took its files")
        handed = []
        for i in range(3):
            path = s.file("later%d.txt" % i, "Minutes of the board meeting number %d.\n" % i)
            result = s.launch(path, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            handed.append(path)
            time.sleep(0.2)
        delivered = lambda: [f for d in s.deliveries() for f in d["files"]]
        self.assertTrue(wait_for(lambda: all(p in delivered() for p in handed), timeout=120),
                        "handed over %s, delivered %s" % (handed, delivered()))
        self.assertEqual([line for line in s.logs() if "Refused" in line], [])
        self.assertIsNone(first.poll())

    def stopped_instance(self):
        """A running instance that answers nothing (stopped), and a file."""
        s = self.session()
        s.release_window()
        first = s.start()
        self.assertTrue(wait_for(s.name_owned))
        os.kill(first.pid, signal.SIGSTOP)
        return s, first, s.file("a.txt")

    def test_a_launch_tells_when_the_running_instance_does_not_answer(self):
        s, first, a = self.stopped_instance()
        try:
            started = time.monotonic()
            result = s.launch(a, timeout=60)
            waited = time.monotonic() - started
        finally:
            os.kill(first.pid, signal.SIGCONT)
        self.assertNotEqual(result.returncode, 0)
        self.assertGreaterEqual(waited, 20)  # the bus's usual 25 s
        lines = result.stderr.splitlines()
        self.assertEqual(len([line for line in lines if "waiting for the running Sorvane" in line]), 1, lines)
        # Qt may add a line of its own on the way out; ours is there, once.
        self.assertEqual(len([line for line in lines if "the files were not handed over" in line]), 1, lines)
        # The stopped request never arrives later as a surprise.
        time.sleep(1.0)
        self.assertEqual(s.deliveries(), [])

    def test_a_launch_whose_instance_ends_without_answering_takes_its_place(self):
        s, first, a = self.stopped_instance()
        said = os.path.join(s.root, "later.err")
        later = s.start(a, stderr_path=said)

        def waiting():
            with open(said, encoding="utf-8", errors="replace") as handle:
                return "waiting for the running Sorvane" in handle.read()

        # It says so once its request is on its way and unanswered.
        self.assertTrue(wait_for(waiting, timeout=30), "the launch never waited for its answer")
        os.kill(first.pid, signal.SIGKILL)
        first.wait(10)
        # The files were never taken: the launch becomes the instance and shows them.
        self.assertTrue(wait_for(lambda: s.deliveries(), timeout=30), s.logs())
        self.assertEqual(s.deliveries(), [{"delivery": "handleDroppedFiles", "files": [a]}])
        self.assertIsNone(later.poll())
        self.assertEqual(s.owner_pid(), later.pid)

    def test_without_a_display_files_still_reach_the_running_instance(self):
        s = self.session()
        a = s.file("a.txt")
        result = s.launch(a, env=s.without_display())
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(),
                         ["sorvane: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                          "Sorvane needs a graphical session"])
        self.assertFalse(s.name_owned())

        s.release_window()
        first = s.start()
        self.assertTrue(wait_for(s.name_owned))
        result = s.launch(a, env=s.without_display())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(wait_for(lambda: s.deliveries()))
        self.assertEqual(s.deliveries(), [{"delivery": "handleDroppedFiles", "files": [a]}])
        self.assertIsNone(first.poll())

    def test_a_launch_says_how_many_items_the_cap_left_out(self):
        s = self.session(with_bus=False)
        a = s.file("a.txt")
        for extra, words in ((1, "1 item left out"), (2, "2 items left out")):
            result = s.launch(*([a] * (1000 + extra)), env=s.without_display())
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(result.stderr.splitlines()[0],
                             "sorvane: %s (at most 1000 items and 1048576 bytes per request)" % words)

    def test_relative_spellings_of_one_file_are_one_file(self):
        s = self.session()
        s.release_window()
        a = s.file("a.txt")
        first = s.start("./a.txt", "a.txt", os.path.join("..", os.path.basename(s.root), "a.txt"))
        self.assertTrue(wait_for(lambda: s.deliveries()))
        self.assertEqual(s.deliveries(), [{"delivery": "handleDroppedFiles", "files": [a, a, a]}])
        self.assertIsNone(first.poll())

    def test_services_route_keeps_files_and_logs_when_none(self):
        s = self.session()
        s.release_window()
        first = s.start()
        self.assertTrue(wait_for(s.name_owned))

        self.assertEqual(s.run("--service", "some copied text", "relative.txt", "https://example.com/a.pdf"), 0)
        self.assertTrue(wait_for(lambda: any("Service received no valid file URLs from pasteboard" in line
                                                 for line in s.logs())))
        self.assertEqual(s.deliveries(), [])

        a = s.file("a.txt")
        self.assertEqual(s.run("--service", "text", "file://" + a), 0)
        self.assertTrue(wait_for(lambda: s.deliveries()))
        self.assertEqual(s.deliveries(), [{"delivery": "handleDroppedFiles", "files": [a]}])

        # Over the item cap: refused as a whole, nothing delivered.
        reply = s.dbus_send("com.sorvane.demo.Services.LoadFilesFromService",
                            "array:string:" + ",".join([a] * 1001), "string:")
        self.assertNotEqual(reply.returncode, 0)
        self.assertIn("LimitsExceeded", reply.stderr)
        time.sleep(0.3)
        self.assertEqual(len(s.deliveries()), 1)
        self.assertIsNone(first.poll())

    def test_a_refusal_over_the_caps_counts_its_items(self):
        s = self.session()
        s.release_window()
        s.start()
        self.assertTrue(wait_for(s.name_owned))
        # One item alone over the byte cap.
        sender = subprocess.run([sys.executable, "-c", SEND_ONE_ITEM, str(1 << 20)], env=s.env,
                                capture_output=True, text=True, timeout=30)
        self.assertIn("LimitsExceeded", sender.stderr)
        self.assertTrue(wait_for(lambda: any(line.endswith(": 1 item, over the size limits")
                                             for line in s.logs())), s.logs())

    def test_service_launch_starts_the_instance_when_none_runs(self):
        s = self.session()
        s.release_window()
        a = s.file("a.txt")
        first = s.start("--service", a)
        self.assertTrue(wait_for(lambda: s.deliveries()))
        self.assertEqual(s.deliveries(), [{"delivery": "handleDroppedFiles", "files": [a]}])
        self.assertIsNone(first.poll())

    def test_the_bus_starts_the_instance_for_a_request(self):
        s = self.session(activation=True)
        s.release_window()
        a = s.file("a.txt")
        reply = s.dbus_send("com.sorvane.demo.Services.LoadFilesFromService", "array:string:" + a, "string:")
        self.assertEqual(reply.returncode, 0, reply.stderr)
        self.assertTrue(wait_for(lambda: s.deliveries()))
        self.assertEqual(s.deliveries(), [{"delivery": "handleDroppedFiles", "files": [a]}])
        self.assertTrue(s.name_owned())

    def test_the_bus_starts_the_instance_for_a_caller_that_does_not_wait(self):
        # A desktop's launcher sends Open to the activatable application and
        # goes on without waiting for the answer; it is gone a moment later,
        # while the new instance is still starting.
        s = self.session(activation=True, model=True)
        s.release_window()
        a = s.file("a.txt")
        sender = subprocess.run([sys.executable, "-c", SEND_AND_LEAVE, "file://" + a, "0.3"], env=s.env,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(sender.returncode, 0, sender.stderr)
        self.assertTrue(wait_for(lambda: s.deliveries(), timeout=60), s.logs())
        self.assertEqual(s.deliveries(), [{"delivery": "handleDroppedFiles", "files": [a]}])

    def test_without_a_session_bus_each_launch_runs_on_its_own(self):
        s = self.session(with_bus=False)
        s.release_window()
        env = {"SORVANE_QUIT_AFTER_MS": "3000"}
        first = s.start(s.file("a.txt"), extra_env=env)
        second = s.start(s.file("b.txt"), extra_env=env)
        self.assertEqual(first.wait(30), 0)
        self.assertEqual(second.wait(30), 0)
        notes = [line for line in s.logs() if "No session bus" in line]
        self.assertEqual(len(notes), 2)  # once per launch
        self.assertEqual(sorted(len(d["files"]) for d in s.deliveries()), [1, 1])


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SORVANE = os.path.abspath(sys.argv.pop(1))
    if not SORVANE or not os.access(SORVANE, os.X_OK):
        sys.exit("usage: intake_test.py PATH/TO/sorvane")
    unittest.main(verbosity=2)
