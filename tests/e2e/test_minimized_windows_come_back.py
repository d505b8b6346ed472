"""A window that was minimized comes back when its control is used again: the
settings window from "Manage Categories" and from File > Settings..., a preview
from the row's file name. The virtual display has no window manager, so the
test does what one does when the user minimizes a window: it marks the window
iconic (WM_STATE) and unmaps it. What the user then sees is checked on the
display: the window mapped again, active, and no longer iconic in the hints
the application gives the window manager."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

DOCUMENT = "labelled/invoice_2024_0457.txt"
ICONIC, NORMAL = 3, 1


class Display:
    """A connection to the session's X display, playing the window manager's
    part of minimizing."""

    def __init__(self, session):
        try:
            from Xlib import X, display as xdisplay
        except ImportError as error:
            raise h.Skip("python3-xlib is missing (%s)" % error)
        self.X = X
        self.connection = xdisplay.Display(session.display)
        self.root = self.connection.screen().root
        self.wm_state = self.connection.intern_atom("WM_STATE")
        self.net_wm_name = self.connection.intern_atom("_NET_WM_NAME")
        self.utf8 = self.connection.intern_atom("UTF8_STRING")

    def close(self):
        self.connection.close()

    def window(self, title):
        """The application's top-level X window with this title."""
        for window in self.root.query_tree().children:
            if h.x_window_title(window, self.net_wm_name, self.utf8) == title:
                return window
        return None

    def minimize(self, window):
        # What an ICCCM window manager does on the user's "minimize".
        window.change_property(self.wm_state, self.wm_state, 32, [ICONIC, 0])
        window.unmap()
        self.connection.sync()

    def mapped_again(self, window):
        # What the window manager does when a minimized window is mapped.
        window.change_property(self.wm_state, self.wm_state, 32, [NORMAL, 0])
        self.connection.sync()

    def is_mapped(self, window):
        return window.get_attributes().map_state == self.X.IsViewable

    def hinted_state(self, window):
        hints = window.get_wm_hints()
        return hints.initial_state if hints is not None else None


def is_active(node):
    return node.get_state_set().contains(h.atspi().StateType.ACTIVE)


def minimize_and_bring_back(x, app, title, press_control, what):
    frame = h.wait_for(lambda: next((w for w in h.windows(app) if w.get_name() == title), None), 15,
                       "the %r window" % title)
    window = h.wait_for(lambda: x.window(title), 10, "the X window %r" % title)
    h.wait_for(lambda: x.is_mapped(window) and is_active(frame), 10, "%r shown and active" % title)
    x.minimize(window)
    # The window loses the keyboard with its place on the screen: once the
    # application says it is no longer active, it has seen the minimizing.
    h.wait_for(lambda: not is_active(frame), 10, "%r no longer active after minimizing" % title)
    assert not x.is_mapped(window)

    press_control()
    h.wait_for(lambda: x.is_mapped(window), 10, "%r shown again by %s" % (title, what))
    x.mapped_again(window)
    h.wait_for(lambda: is_active(frame), 10, "%r active again after %s" % (title, what))
    assert x.hinted_state(window) == NORMAL, "%r still hinted iconic after %s" % (title, what)


def test(session):
    Atspi = h.atspi()
    [source] = session.incoming_copies(DOCUMENT)
    name = os.path.basename(source)

    app = session.launch(source)
    window = h.main_window(app)
    h.wait_for_classified_row(window, name)
    x = Display(session)
    try:
        manage = h.find(window, Atspi.Role.PUSH_BUTTON, "Manage Categories")
        h.press(manage)
        minimize_and_bring_back(x, app, "Settings", lambda: h.press(manage), '"Manage Categories"')

        def menu_settings():
            item = h.find(app, Atspi.Role.MENU_ITEM, "Settings...", visible_only=False)
            assert item is not None, "no Settings... menu item:\n%s" % h.dump(app, visible_only=False)
            h.press(item)

        minimize_and_bring_back(x, app, "Settings", menu_settings, "File > Settings...")
        session.screenshot("settings-back")

        name_button = h.find(h.row_for(window, name), Atspi.Role.PUSH_BUTTON, name)
        h.press(name_button)
        minimize_and_bring_back(x, app, name, lambda: h.press(h.find(h.row_for(window, name),
                                                                      Atspi.Role.PUSH_BUTTON, name)),
                                "the row's file name")
        session.screenshot("preview-back")
    finally:
        x.close()


if __name__ == "__main__":
    h.run(test, "minimized-windows")
