"""Under a file-size limit (ulimit -f) that its backup goes past, Reset fails
with a message in the settings window: the application goes on running, the
categories file is as it was and no backup, whole or cut off, is left. Once
the limit is lifted, Reset works."""

import glob
import json
import os
import resource
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402


def backups(session):
    folder = os.path.dirname(session.categories_file)
    return sorted(glob.glob(os.path.join(folder, "categories.json.bak-*")) +
                  glob.glob(os.path.join(folder, ".categories-backup*")))


def reset(app, settings):
    Atspi = h.atspi()
    button = h.wait_for_node(settings, Atspi.Role.PUSH_BUTTON, lambda text: text.startswith("Reset to "),
                             timeout=10, what="the Reset button")
    h.press(button)
    h.press(h.wait_for_node(app, Atspi.Role.PUSH_BUTTON, "Reset", timeout=10, what="the confirmation's Reset"))


def test(session):
    Atspi = h.atspi()
    app = session.launch()
    window = h.main_window(app)
    h.press(h.wait_for_node(window, Atspi.Role.PUSH_BUTTON, "Manage Categories", timeout=15))
    settings = h.wait_for(lambda: h.settings_window(app), 10, 'the "Settings" window')
    h.wait_for_node(settings, Atspi.Role.LABEL, lambda text: text.endswith(" templates"), timeout=15,
                    what="the category list")
    h.wait_for(lambda: os.path.exists(session.categories_file), 10, "the categories file")
    with open(session.categories_file, "rb") as f:
        before = f.read()

    pid = session.app_process.pid
    limits = resource.prlimit(pid, resource.RLIMIT_FSIZE)
    # The backup holds at least what the file does.
    resource.prlimit(pid, resource.RLIMIT_FSIZE, (len(before) // 2, limits[1]))
    h.log("file-size limit %d bytes for a file of %d" % (len(before) // 2, len(before)))
    reset(app, settings)
    failed = h.wait_for_node(settings, Atspi.Role.LABEL, lambda text: text.startswith("Failed to reset"),
                             timeout=30, what="the failed reset's message")
    h.log("shown: %s" % failed.get_name())
    assert "File too large" in failed.get_name(), failed.get_name()
    assert session.app_process.poll() is None, "the application ended: %s" % session.app_process.returncode
    with open(session.categories_file, "rb") as f:
        assert f.read() == before, "the categories file changed"
    assert backups(session) == [], "left behind: %s" % backups(session)

    resource.prlimit(pid, resource.RLIMIT_FSIZE, limits)
    reset(app, settings)
    # The success line shows for 3 s, which a look through the accessibility
    # bus on a busy machine can miss: the backup it reports is what lasts.
    def named_alone():
        left = backups(session)
        return left if len(left) == 1 and os.path.basename(left[0]).startswith("categories.json.bak-") else None

    try:
        left = h.wait_for(named_alone, 30, "the reset's backup under its name, alone")
    except TimeoutError:
        raise AssertionError("backups after the reset: %s" % backups(session)) from None
    assert h.find(settings, Atspi.Role.LABEL, lambda text: text.startswith("Failed to reset")) is None, \
        "the second reset failed"
    with open(left[0], "rb") as f:
        json.loads(f.read())


if __name__ == "__main__":
    h.run(test, "reset-under-file-size-limit")
