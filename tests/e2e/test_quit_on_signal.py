"""SIGTERM, SIGINT and SIGHUP end the running instance as Quit does: the
requests it holds are answered "Sorvane is quitting", its bus name is given
up, one log line says why, and it exits with status 0. The requests are held
by stopping the instance (SIGSTOP) while they are sent, so that they wait for
its main thread when the signal comes."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

NAME = "com.sorvane.demo"
QUITTING = "com.sorvane.demo.Error.Quitting"


def instance_env(session, trace):
    env = session._env()
    env.update({"QT_QPA_PLATFORM": "xcb", "SORVANE_TEST_TRACE": trace, "OMP_THREAD_LIMIT": "1",
                # The quick file-name rules instead of the model: the quit is under test.
                "SORVANE_RESOURCE_DIR": os.path.join(session.root, "no-resources")})
    return env


def name_owned(session):
    result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", NAME],
                            env=session._env(), capture_output=True, text=True, timeout=10)
    return "true" in result.stdout


def service_request(session, path):
    """A Services call of its own, waiting up to 20 s for the answer. dbus-send,
    unlike gdbus, sends at once without asking the object for its interface
    first (which a stopped instance would not answer)."""
    return subprocess.Popen(["dbus-send", "--session", "--print-reply", "--reply-timeout=20000",
                             "--dest=" + NAME, "/com/sorvane/demo",
                             "com.sorvane.demo.Services.LoadFilesFromService", "array:string:" + path, "string:"],
                            env=session._env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class CallWatch:
    """Counts the calls of one method as the bus receives them (a monitor
    connection), so that a test knows they are at the bus."""

    def __init__(self, session, member):
        _, Gio, GLib = h._import_atspi()
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.connection = Gio.DBusConnection.new_for_address_sync(session.bus_address, flags, None, None)
        self.count = 0

        def seen(_connection, message, incoming):
            if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL \
                    and message.get_member() == member:
                self.count += 1
                return None  # monitored, not for this connection to answer
            return message

        self.connection.add_filter(seen)
        self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                                  "BecomeMonitor",
                                  GLib.Variant("(asu)", (["type='method_call',member='%s'" % member], 0)),
                                  None, Gio.DBusCallFlags.NONE, 5000, None)

    def close(self):
        self.connection.close_sync(None)


def start_instance(session, tag, starter=()):
    folder = session.make_folder(tag)
    own = os.path.join(folder, "own.txt")
    with open(own, "w", encoding="utf-8") as f:
        f.write("An invoice for consulting work, due within thirty days.\n")
    trace = os.path.join(folder, "trace.jsonl")
    process = session._spawn("sorvane-" + tag, [*starter, session.binary, own], env=instance_env(session, trace))
    h.wait_while_working(lambda: any("delivery" in e for e in h.read_trace(trace)) or process.poll() is not None,
                         "the window of %s" % tag, process)
    assert process.poll() is None, "the instance ended early:\n" + session.log_text("sorvane-" + tag)
    h.wait_for(lambda: name_owned(session), 10, "the bus name")
    return folder, trace, process


def quit_line(trace, name):
    wanted = "[System] Quitting: the program was asked to end (%s)" % name
    return [e["log"] for e in h.read_trace(trace) if "log" in e and wanted in e["log"]]


def test_held_requests(session):
    folder, trace, process = start_instance(session, "term")
    # Stopped, the instance reads nothing: the requests wait at the bus and
    # reach it together with the signal.
    os.kill(process.pid, signal.SIGSTOP)
    watch = CallWatch(session, "LoadFilesFromService")
    requests = []
    for i in range(3):
        path = os.path.join(folder, "handed%d.txt" % i)
        with open(path, "w", encoding="utf-8") as f:
            f.write("Minutes of the board meeting number %d.\n" % i)
        requests.append((path, service_request(session, path)))
    h.wait_for(lambda: watch.count >= len(requests), 30, "the requests at the bus")
    watch.close()
    os.kill(process.pid, signal.SIGTERM)
    os.kill(process.pid, signal.SIGCONT)

    try:
        code = process.wait(30)
    except subprocess.TimeoutExpired:
        raise AssertionError("the instance did not end after SIGTERM")
    assert code == 0, "the instance ended with %s:\n%s" % (code, session.log_text("sorvane-term"))
    # Each request is answered: refused as quitting, or (when the main thread
    # took it in the moment before the signal's turn) taken, its file listed.
    delivered = {f for e in h.read_trace(trace) if "delivery" in e for f in e["files"]}
    refused = 0
    for path, request in requests:
        out, err = request.communicate(timeout=30)
        h.log("request for %s: exit %d %s" % (os.path.basename(path), request.returncode, (out + err).strip()))
        if request.returncode == 0:
            assert path in delivered, "answered success, yet its file was not taken: " + out
            continue
        assert QUITTING in err and "Sorvane is quitting" in err, "not answered as quitting: " + err
        assert path not in delivered, "a refused file was delivered"
        refused += 1
    assert refused > 0, "no request was held at the signal"
    assert len(quit_line(trace, "SIGTERM")) == 1, "no quit line in the log:\n%s" % h.read_trace(trace)
    assert not name_owned(session), "the bus name is still held"


def test_other_signals(session):
    for number, name in ((signal.SIGINT, "SIGINT"), (signal.SIGHUP, "SIGHUP")):
        _, trace, process = start_instance(session, name.lower())
        os.kill(process.pid, number)
        try:
            code = process.wait(30)
        except subprocess.TimeoutExpired:
            raise AssertionError("the instance did not end after %s" % name)
        assert code == 0, "%s: the instance ended with %s" % (name, code)
        assert len(quit_line(trace, name)) == 1, "%s: no quit line in the log" % name
        h.wait_for(lambda: not name_owned(session), 10, "the bus name to be free after %s" % name)
        h.log("%s: exit 0, name released" % name)


def test_ignored_at_start_and_one_quit(session):
    """Started under nohup, the instance keeps SIGHUP ignored; SIGTERM and then
    SIGINT (a terminal's Ctrl+C while it quits) quit it once, with one line."""
    _, trace, process = start_instance(session, "nohup", starter=("nohup",))
    os.kill(process.pid, signal.SIGHUP)
    time.sleep(1.5)
    assert process.poll() is None, "SIGHUP ignored at start ended the instance"
    assert not quit_line(trace, "SIGHUP"), "SIGHUP ignored at start was taken as a quit"
    os.kill(process.pid, signal.SIGTERM)
    os.kill(process.pid, signal.SIGINT)
    try:
        code = process.wait(30)
    except subprocess.TimeoutExpired:
        raise AssertionError("the instance did not end after SIGTERM")
    assert code == 0, "the instance ended with %s:\n%s" % (code, session.log_text("sorvane-nohup"))
    lines = [e["log"] for e in h.read_trace(trace) if "log" in e and "Quitting:" in e["log"]]
    # Pending together, the two may be taken in either order.
    assert len(lines) == 1 and ("(SIGTERM)" in lines[0] or "(SIGINT)" in lines[0]), "quit lines: %s" % lines
    h.wait_for(lambda: not name_owned(session), 10, "the bus name to be free after nohup")


def test(session):
    test_held_requests(session)
    test_other_signals(session)
    test_ignored_at_start_and_one_quit(session)


if __name__ == "__main__":
    h.run(test, "quit-on-signal")
