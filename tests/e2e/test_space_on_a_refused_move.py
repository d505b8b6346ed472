"""A Space on the last row's Move whose file has vanished since it was listed
disables that Move. The keyboard focus stays in the row, on the control nearest
to the Move, and never goes on to "Move All Files": a second Space acts on that
row only (its "Choose Custom Folder" opens the folder picker) and moves no
file."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

DOCUMENTS = ("labelled/invoice_2024_0457.txt", "labelled/flight_booking_lisbon.txt",
             "labelled/resume_jane_doe.txt")
BULK = ("Move All Files", "Revert All Files", "Add More Files", "Manage Categories", "Clear All")


def action_button(row):
    return h.find(row, h.atspi().Role.PUSH_BUTTON, lambda text: text in h.ROW_BUTTONS)


def describe(node):
    return node and "%s %r" % (h.role_name(node), node.get_name())


def folder_picker(app, main_window):
    """The folder picker: a window other than the main one with a "Select" button."""
    Atspi = h.atspi()
    for window in h.windows(app):
        if window.get_name() == main_window.get_name() and window.get_role() == Atspi.Role.FRAME:
            continue
        if h.find(window, Atspi.Role.PUSH_BUTTON, lambda text: text.replace("&", "") == "Select"):
            return window
    return None


def test(session):
    Atspi = h.atspi()
    sources = session.incoming_copies(*DOCUMENTS)
    app = session.launch(*sources)
    window = h.main_window(app)
    session.give_main_window_the_keyboard()
    rows = {os.path.basename(s): h.wait_for_classified_row(window, os.path.basename(s)) for s in sources}
    last = max(rows, key=lambda name: h.extents(rows[name])[1])
    incoming = os.path.join(session.root, "incoming")

    def moved():
        return [s for s in sources if not os.path.exists(s)]

    move = action_button(rows[last])
    move.get_component_iface().grab_focus()
    h.wait_for(lambda: (lambda n: n is not None and h.place(n) == h.place(move))(h.focused(window)), 5,
               "the focus on the last row's Move")
    os.remove(os.path.join(incoming, last))

    session.xdotool("key", "space")
    h.wait_for(lambda: not h.is_enabled(action_button(h.row_for(window, last))), 15,
               "the last row's Move disabled once its file is found gone")
    session.screenshot("refused-move", window)
    row = h.row_for(window, last)
    focused = h.wait_for(lambda: h.focused(window), 5, "a focused control after the refused Move")
    assert focused.get_name() not in BULK, "the focus went to %s" % describe(focused)
    assert h.place(focused)[:len(h.place(row))] == h.place(row), \
        "the focus left the row of %s for %s" % (last, describe(focused))

    session.xdotool("key", "space")
    h.wait_for(lambda: moved() != [os.path.join(incoming, last)] or folder_picker(app, window), 15,
               "a second Space to open the row's folder picker, or files to move")
    gone = [s for s in moved() if os.path.basename(s) != last]
    assert not gone, "a second Space moved %s; the focus was on %s" % (
        ", ".join(os.path.basename(s) for s in gone), describe(focused))
    picker = folder_picker(app, window)
    h.press(h.wait_for_node(picker, Atspi.Role.PUSH_BUTTON, "Cancel", timeout=10))
    h.wait_for(lambda: folder_picker(app, window) is None, 10, "the folder picker closed by Cancel")


if __name__ == "__main__":
    h.run(test, "space-on-a-refused-move")
