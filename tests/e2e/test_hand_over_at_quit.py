"""Files handed over while the running instance quits are never reported as
taken and lost. A stream of `sorvane FILE` launches, one every 0.1 s, runs
across the moment the instance quits (SORVANE_QUIT_AFTER_MS); each launch
must end in one of three ways: exit 0 with its file in the test trace of the
instance that took it, a non-zero exit with its message, or a new instance
(the launch itself) that shows the file. Launches are sorted by their start
relative to the moment the instance gave up its bus name into the cases
below, first with an idle instance, then with one busy classifying."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

NAME = "com.sorvane.demo"
EVERY = 0.1  # seconds between two launches
# (case, from, to): the launch's start minus the moment the name was released.
CASES = [("-0.5 s", -0.7, -0.3), ("0 s", -0.15, 0.15), ("+0.3 s", 0.15, 0.45)]
# (run, repetitions, quit after ms, files the instance classifies, with the model)
RUNS = [
    ("idle", 3, 4000, 1, False),
    ("busy classifying", 2, 5000, 40, True),
]
SETTLE = 40  # seconds for the launches to end or show their file
LEAD = 1.5  # seconds from the first launch to the earliest the quit can come
EXTRA = 2  # repetitions added to a run while one of its cases saw no launch


class OwnerWatch(threading.Thread):
    """Polls the owner of the application's name; `released(owner)` is when
    that owner lost it."""

    def __init__(self, session):
        super().__init__(daemon=True)
        self.connection = session._session_connection()
        self.changes = []  # (time, owner or None)
        self.stopping = threading.Event()

    def owner(self):
        _, Gio, GLib = h._import_atspi()
        try:
            return self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetNameOwner", GLib.Variant("(s)", (NAME,)),
                                             GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 1000,
                                             None).unpack()[0]
        except Exception:
            return None

    def run(self):
        last = object()
        while not self.stopping.is_set():
            owner = self.owner()
            if owner != last:
                self.changes.append((time.monotonic(), owner))
                last = owner
            time.sleep(0.005)

    def first_owner(self):
        return next((owner for _, owner in self.changes if owner), None)

    def released(self, owner):
        held = False
        for moment, current in self.changes:
            if current == owner:
                held = True
            elif held:
                return moment
        return None


def delivered(path):
    return {f for entry in h.read_trace(path) if "delivery" in entry for f in entry["files"]}


def env_for(session, trace, model, extra=None):
    env = session._env()
    env.update({"QT_QPA_PLATFORM": "xcb", "SORVANE_TEST_TRACE": trace, "OMP_THREAD_LIMIT": "1"})
    if not model:
        # The quick file-name rules instead of the model: the hand-over is under test.
        env["SORVANE_RESOURCE_DIR"] = os.path.join(session.root, "no-resources")
    env.update(extra or {})
    return env


def one_quit(session, run, repetition, repetitions, quit_after_ms, own_files, model):
    tag = "%s-%d" % (run.split()[0], repetition)
    folder = session.make_folder(tag)
    own = []
    for i in range(own_files):
        path = os.path.join(folder, "own%02d.txt" % i)
        with open(path, "w", encoding="utf-8") as f:
            f.write("An invoice for %d hours of consulting work, due within thirty days.\n" % (i + 1))
        own.append(path)
    first_trace = os.path.join(folder, "first.jsonl")
    watch = OwnerWatch(session)
    watch.start()
    spawned = time.monotonic()
    first = session._spawn("first-" + tag, [session.binary] + own,
                           env=env_for(session, first_trace, model, {"SORVANE_QUIT_AFTER_MS": str(quit_after_ms)}))
    h.wait_while_working(lambda: delivered(first_trace) or first.poll() is not None, "the first window", first)
    assert first.poll() is None, "the first instance ended early:\n" + session.log_text("first-" + tag)
    # The watch polls on its own: it may see the name a moment after the window.
    owner = h.wait_for(watch.first_owner, 20, "the first instance's name on the bus")

    launches = []  # (start, name, process, file, trace)
    # The quit timer starts during the start-up, at a moment this side does
    # not see, and runs out no earlier than its time after the spawn: the
    # stream starts LEAD before that, or at once when the window came later.
    # Each repetition shifts the stream by a part of the step, so that the
    # launches of all repetitions together come closer together than EVERY.
    start_at = spawned + quit_after_ms / 1000.0 - LEAD + EVERY * repetition / repetitions
    while time.monotonic() < start_at:
        time.sleep(0.01)
    late = time.monotonic() - start_at
    if late > EVERY:
        h.log("the window came %.2f s after the planned start of the stream" % late)
    cap = start_at + 20
    while time.monotonic() < cap:
        quit_moment = watch.released(owner)
        if quit_moment is not None and time.monotonic() > quit_moment + 0.5:
            break
        index = len(launches)
        path = os.path.join(folder, "handed%02d.txt" % index)
        with open(path, "w", encoding="utf-8") as f:
            f.write("Minutes of the board meeting number %d.\n" % index)
        trace = os.path.join(folder, "launch%02d.jsonl" % index)
        name = "launch-%s-%02d" % (tag, index)
        started = time.monotonic()
        process = session._spawn(name, [session.binary, path], env=env_for(session, trace, False))
        launches.append((started, name, process, path, trace))
        time.sleep(max(0.0, started + EVERY - time.monotonic()))
    quit_moment = watch.released(owner)
    assert quit_moment is not None, "the first instance never gave up its name"

    try:
        first.wait(60)
    except Exception:
        raise AssertionError("the first instance did not end after its quit")
    assert first.returncode == 0, "the first instance ended with %s" % first.returncode

    # Each launch ends, or it is the new instance and shows its own file.
    deadline = time.monotonic() + SETTLE
    for _, name, process, path, trace in launches:
        h.wait_for(lambda: process.poll() is not None or path in delivered(trace),
                   max(1, deadline - time.monotonic()), "%s to end or show its file" % name)

    # The first instance has ended: its trace is complete, read once.
    taken_by_first = delivered(first_trace)

    def taken_now():
        taken = set(taken_by_first)
        for _, _, _, _, trace in launches:
            taken |= delivered(trace)
        return taken

    # A launch that a new instance answered before its window was shown has
    # ended with success while its file still waits for that window.
    try:
        h.wait_for(lambda: all(process.poll() != 0 or path in taken_now()
                               for _, _, process, path, _ in launches),
                   max(1, deadline - time.monotonic()), "the file of every launch that exited 0 in a list")
    except TimeoutError:
        pass  # the verdict below names each one
    taken = taken_now()
    outcomes = []
    failures = []
    for started, name, process, path, trace in launches:
        offset = started - quit_moment
        code = process.poll()
        stderr = [line for line in session.log_text(name).splitlines() if line.startswith("sorvane:")]
        if code is None:
            outcome = "new instance"
        elif code == 0:
            outcome = "taken before the quit" if path in taken_by_first else (
                "taken by a new instance" if path in taken else "LOST")
            if outcome == "LOST":
                failures.append("%s (%+.2f s) exited 0 and its file reached no list" % (name, offset))
        else:
            outcome = "exit %d" % code
            if not stderr:
                failures.append("%s (%+.2f s) exited %d without saying why:\n%s"
                                % (name, offset, code, session.log_text(name)))
        outcomes.append((offset, outcome))
        h.log("%s %+.2f s: %s%s" % (name, offset, outcome, (" (%s)" % stderr[-1]) if stderr else ""))

    # What this repetition started ends before the next one.
    for _, name, process, _, _ in launches:
        h.stop_pid(process, name)
    h.wait_for(lambda: watch.owner() is None, 20, "the name to be free")
    watch.stopping.set()
    watch.join(2)
    assert not failures, "\n".join(failures)
    return outcomes, late


def test(session):
    started = time.monotonic()
    for run, repetitions, quit_after_ms, own_files, model in RUNS:
        table = {case: [] for case, _, _ in CASES}
        repetition = 0
        # A machine so busy that the window came late may leave a case
        # without a launch: the run goes on, a few times, until each has one,
        # and each later quit comes as much later as the window did, and a
        # second more, so that the stream starts before it.
        while repetition < repetitions or (repetition < repetitions + EXTRA
                                           and not all(table.values())):
            outcomes, late = one_quit(session, run, repetition, repetitions, quit_after_ms, own_files, model)
            for offset, outcome in outcomes:
                for case, low, high in CASES:
                    if low <= offset < high:
                        table[case].append(outcome)
            if late > EVERY:
                quit_after_ms += int((late + 1.0) * 1000)
            repetition += 1
        for case, outcomes in table.items():
            h.log("%s, %s: %s" % (run, case, ", ".join(outcomes) or "none"))
            assert outcomes, "%s: no launch came at about %s of the quit" % (run, case)
    h.log("all runs in %.1f s" % (time.monotonic() - started))


if __name__ == "__main__":
    h.run(test, "hand-over-at-quit")
