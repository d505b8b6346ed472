"""On an 800x600 screen, smaller than the main window's least size of 800x600
with a window manager's frame around it, the main window and Settings (whose
page needs 600 pixels of height) open with their title bars on screen: the
framed window starts at the screen's top edge, and along an edge where it is
too large for the screen at that edge's start, so that the window buttons at
the title bar's right end are cut by no more than the frame's borders."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402


def assert_title_bar_shown(desktop, title, area):
    (x, y, width, height), extents = desktop.settled_frame(title)[0]
    left, right, top, bottom = extents
    ax, ay, aw, ah = area
    where = "%r with its frame %s lies at (%d, %d) %dx%d in the work area %s" % (
        title, extents, x, y, width, height, area)
    # Too tall: from the top, so the title bar shows and the bottom is cut.
    assert y == ay if height > ah else ay <= y and y + height <= ay + ah, where
    # Too wide: from the left, cut on the right by no more than the borders.
    assert x == ax and x + width - (ax + aw) <= left + right if width > aw else ax <= x and x + width <= ax + aw, where


def test(session):
    Atspi = h.atspi()
    desktop = h.Desktop(session)
    area = desktop.work_area()
    assert area == (0, 0, 800, 600), area

    app = session.launch()
    window = h.main_window(app)
    assert_title_bar_shown(desktop, "Sorvane", area)
    session.screenshot("main")

    h.press(h.find(window, Atspi.Role.PUSH_BUTTON, "Manage Categories"))
    h.wait_for(lambda: h.settings_window(app), 15, "the Settings window")
    assert_title_bar_shown(desktop, "Settings", area)
    session.screenshot("settings")


if __name__ == "__main__":
    h.run(test, "windows_fit_a_small_screen", screen="800x600")
