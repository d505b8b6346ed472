"""On a 1280x720 screen with a 40-pixel panel along its bottom, under a window
manager that draws title bars and borders, every window the application
places opens whole in the work area, title bar included: the main window,
Settings, About, the update answer and a file's preview (which would like
860 pixels of height)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

DOCUMENT = "labelled/invoice_2024_0457.txt"
PANEL = 40


def assert_inside(desktop, title, area):
    (x, y, width, height), extents = desktop.settled_frame(title)[0]
    ax, ay, aw, ah = area
    assert ax <= x and ay <= y and x + width <= ax + aw and y + height <= ay + ah, (
        "%r with its frame %s lies at (%d, %d) %dx%d, outside the work area %s"
        % (title, extents, x, y, width, height, area))


def open_window(app, menu_item, title):
    Atspi = h.atspi()
    item = h.find(app, Atspi.Role.MENU_ITEM, menu_item, visible_only=False)
    assert item is not None, "no %r menu item:\n%s" % (menu_item, h.dump(app, visible_only=False))
    h.press(item)
    return h.wait_for(lambda: next((w for w in h.windows(app) if w.get_name() == title), None), 15,
                      "the %r window" % title)


def test(session):
    Atspi = h.atspi()
    desktop = h.Desktop(session)
    desktop.add_panel(PANEL)
    area = desktop.work_area()
    [source] = session.incoming_copies(DOCUMENT)
    name = os.path.basename(source)

    app = session.launch(source)
    window = h.main_window(app)
    assert_inside(desktop, "Sorvane", area)
    session.screenshot("main")
    # The first classification holds the main thread, and with it the
    # answers of the accessibility tree: the other windows come after it.
    h.wait_for_classified_row(window, name)

    # About is modal: its menu command returns once the box is closed, so
    # the command is given by the keyboard, as Alt+H and Return.
    h.wait_for(lambda: window.get_state_set().contains(Atspi.StateType.ACTIVE), 10, "the main window active")
    session.xdotool("key", "alt+h")
    h.wait_for(lambda: h.find(app, Atspi.Role.MENU_ITEM, "About Sorvane"), 30, "the Help menu")
    session.xdotool("key", "Return")
    about = h.wait_for(lambda: next((w for w in h.windows(app) if w.get_name() == "About Sorvane"), None), 15,
                       "the About box")
    assert_inside(desktop, "About Sorvane", area)
    session.screenshot("about")
    h.press(h.wait_for_node(about, Atspi.Role.PUSH_BUTTON, "OK"))
    h.wait_for(lambda: all(w.get_name() != "About Sorvane" for w in h.windows(app)), 10, "the About box closed")

    open_window(app, "Settings...", "Settings")
    assert_inside(desktop, "Settings", area)
    session.screenshot("settings")

    prompt = open_window(app, "Check for Updates...", "Software Update")
    assert_inside(desktop, "Software Update", area)
    session.screenshot("update-answer")
    h.press(h.wait_for_node(prompt, Atspi.Role.PUSH_BUTTON, "OK"))

    h.press(h.find(h.row_for(window, name), Atspi.Role.PUSH_BUTTON, name))
    assert_inside(desktop, name, area)
    session.screenshot("preview")


if __name__ == "__main__":
    h.run(test, "windows_fit_the_screen", screen="1280x720")
