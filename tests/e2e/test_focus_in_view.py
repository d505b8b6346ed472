"""The keyboard focus stays where the user can see it. With more rows than fit,
Shift+Tab from "Move All Files" into the main window's list, and Tab or
Shift+Tab into the settings window's list, land on a control scrolled into
view, so that Space acts on a control the user sees. A preview of a document
whose text Sorvane extracts (here RTF) gives that text the keyboard when it
opens: Page Down scrolls it at once.

The focus stays in view when the list moves under it, too: when a save
sorts the settings window's list anew, when files handed over by a second
launch are listed above it (a few, or many at once), and when the window is
made smaller. Space then acts on the control the user sees."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

# More rows than the list shows at once (about four and a half).
DOCUMENTS = ("labelled/api_reference_v2.txt", "labelled/bank_statement_feb.txt",
             "labelled/course_syllabus_statistics.txt", "labelled/flight_booking_lisbon.txt",
             "labelled/hotel_reservation_kyoto.txt", "labelled/invoice_2024_0457.txt",
             "labelled/resume_jane_doe.txt")
LONG_RTF = "travel_notes.rtf"
# Handed over by a second launch while the focus is low in the list: a few,
# then many at once.
HANDED_OVER = ("labelled/meeting_notes_q3_planning.txt", "labelled/order_confirmation_headphones.txt",
               "labelled/tax_return_summary_2023.txt")
MANY_HANDED_OVER = 20
# Tall enough for the main window's list at its full height of 600.
SCREEN = (1920, 1200)


def write_long_rtf(folder):
    """An RTF document with many more lines than the preview shows."""
    paragraphs = ["Day %d of the trip: we walked along the river, visited the old market and booked "
                  "a table for dinner near the harbour before the evening train." % day for day in range(1, 121)]
    path = os.path.join(folder, LONG_RTF)
    with open(path, "w", encoding="ascii") as f:
        f.write("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\n")
        f.write("".join("\\pard %s\\par\n" % text for text in paragraphs))
        f.write("}\n")
    return path


def describe(node):
    return "%s %r at %s" % (h.role_name(node), node.get_name(), h.extents(node))


def hidden_by(node):
    """The first enclosing node that clips `node` (a scroll area's viewport
    shows only part of its rows), or None when all of it is in view."""
    x, y, width, height = h.extents(node)
    for outer in h.ancestors(node):
        box = h.extents(outer)
        if box is None or box[2] <= 0 or box[3] <= 0:
            continue
        ox, oy, ow, oh = box
        if x < ox or y < oy or x + width > ox + ow or y + height > oy + oh:
            return outer
        if outer.get_role() == h.atspi().Role.FRAME:
            break
    return None


def move_focus(session, window, key):
    """Presses `key` once; returns the control that has the focus then."""
    before = h.focused(window)
    was = h.place(before) if before is not None else None
    session.xdotool("key", key)
    return h.wait_for(lambda: (lambda n: n if n is not None and h.place(n) != was else None)(h.focused(window)), 5,
                      "the focus to move on from %s with %s" % (before and describe(before), key))


def press_key_until(session, window, key, name, limit=12):
    """Presses `key` until the focus is on a control called `name`."""
    node = h.focused(window)
    for _ in range(limit):
        if node is not None and node.get_name() == name:
            return node
        node = move_focus(session, window, key)
    raise AssertionError("%s never reached %r; the focus is on %s" % (key, name, describe(node)))


def expect_in_view(node, what):
    """The focused control lies inside every area around it; waits a moment
    for the scrolling to land."""
    try:
        h.wait_for(lambda: hidden_by(node) is None, 3, "%s in view" % what)
        h.log("%s lands on %s, in view" % (what, describe(node)))
    except TimeoutError:
        clip = hidden_by(node)
        raise AssertionError("%s lands on %s, outside the visible %s %s: a key press would act on a control "
                             "the user cannot see" % (what, describe(node), h.role_name(clip), h.extents(clip)))


def check_lists(session, app, window):
    Atspi = h.atspi()
    # From the top of the list, back out of it to "Move All Files", then back
    # once more: the last control of the list, at its far end.
    press_key_until(session, window, "shift+Tab", "Move All Files")
    session.screenshot("on-move-all", window)
    last = move_focus(session, window, "shift+Tab")
    expect_in_view(last, 'Shift+Tab from "Move All Files"')
    session.screenshot("back-from-move-all", window)

    h.press(h.find(window, Atspi.Role.PUSH_BUTTON, "Manage Categories"))
    settings = h.wait_for(lambda: h.settings_window(app), 10, 'the "Settings" window')
    session.xdotool("search", "--name", "^Settings$", "windowfocus", "--sync")
    h.wait_for_node(settings, Atspi.Role.LABEL, "7 active, 8 templates", timeout=15, what="the categories")
    first = h.wait_for(lambda: h.focused(settings), 15, "a focused control in the settings window")
    assert first.get_name() == "Edit", "the settings window opened with the focus on %s" % describe(first)

    # Back out of the list from its first control to the footer, then back
    # into the list: the last template's "Add", at the list's far end.
    footer = press_key_until(session, settings, "shift+Tab", "Add New Category")
    last = move_focus(session, settings, "shift+Tab")
    assert last.get_name() == "Add", "Shift+Tab from %s went to %s" % (describe(footer), describe(last))
    expect_in_view(last, "Shift+Tab into the settings list")
    session.screenshot("settings-back-into-list", settings)

    # The list scrolled to its end with the wheel, as a user reads it; from
    # the footer, Tab goes on around to the list's first "Edit".
    press_key_until(session, settings, "Tab", "Reset to Default Categories")
    x, y, width, height = h.extents(last)
    session.xdotool("mousemove", x - 40, y + height // 2)
    scroll_bar = h.find(settings, Atspi.Role.SCROLL_BAR)
    for _ in range(40):
        session.xdotool("click", 5)
    h.wait_for(lambda: scroll_bar.get_current_value() >= scroll_bar.get_maximum_value(), 5,
               "the list scrolled to its end")
    first = press_key_until(session, settings, "Tab", "Edit")
    expect_in_view(first, "Tab into the settings list")
    session.screenshot("settings-tab-into-list", settings)

    check_save_changes(session, app, settings)


def row_name(node):
    """The file name of the main window's row that holds `node`."""
    for outer in h.ancestors(node):
        if h.row_for(outer, outer.get_name() or "") is outer:
            return outer.get_name()
    return None


def focus_low_move(window):
    """The focus on the last "Move" of the list, which scrolls to it: low in the view."""
    move = h.find_all(window, h.atspi().Role.PUSH_BUTTON, "Move")[-1]
    move.get_component_iface().grab_focus()
    h.wait_for(lambda: (lambda n: n is not None and h.place(n) == h.place(move))(h.focused(window)), 5,
               "the focus on the last Move")
    expect_in_view(move, "the focus given to the last Move")
    _, y, _, height = h.extents(move)
    _, top, _, view_height = h.extents(list_around(move))
    assert y + height > top + view_height // 2, \
        "the Move at %s is not low in the list's view %s" % (h.extents(move), (top, view_height))
    return move


def list_around(node):
    """The scrolled list around `node`: the nearest node whose scroll bar
    (held in a container of its own) is next to the rows."""
    Atspi = h.atspi()
    for outer in h.ancestors(node):
        if any(bar.get_role() == Atspi.Role.SCROLL_BAR for child in h.children(outer) for bar in h.children(child)):
            return outer
    raise AssertionError("%s lies in no scrolled list" % describe(node))


def expect_space_moves(session, window, name):
    """Space acts on the focused Move the user sees: that row's file moves,
    and no other."""
    incoming = os.path.join(session.root, "incoming")
    others = [other for other in os.listdir(incoming) if other != name]
    session.xdotool("key", "space")
    h.wait_for(lambda: not os.path.exists(os.path.join(incoming, name)), 15,
               "Space on the focused Move to move %s" % name)
    row = h.wait_for(lambda: h.row_for(window, name), 5, "the row of %s" % name)
    h.wait_for(lambda: h.find(row, h.atspi().Role.PUSH_BUTTON, "Revert") is not None, 5,
               "the row of %s to offer Revert" % name)
    assert sorted(os.listdir(incoming)) == sorted(others), "Space moved more than %s" % name


def check_save_changes(session, app, settings):
    """Edit the last category from the keyboard and save: the list is sorted
    newest first, the saved category comes first, and its Edit, which has the
    focus, is in view."""
    Atspi = h.atspi()
    # From the first category's Edit on to the first template's Add, and
    # back: the last category's Edit.
    press_key_until(session, settings, "Tab", "Add", limit=20)
    edit = move_focus(session, settings, "shift+Tab")
    assert edit.get_name() == "Edit", "Shift+Tab from the first template went to %s" % describe(edit)
    expect_in_view(edit, "Shift+Tab to the last category's Edit")
    category = edit.get_description()
    assert category, "the Edit button names no category: %s" % describe(edit)
    session.screenshot("settings-last-edit", settings)

    session.xdotool("key", "space")
    sheet = h.wait_for(lambda: next((w for w in h.windows(app) if w.get_name() == "Edit Category"), None), 10,
                       'the "Edit Category" sheet of %r' % category)
    session.xdotool("search", "--name", "^Edit Category$", "windowfocus", "--sync")
    description = h.wait_for_node(sheet, Atspi.Role.TEXT, "Description", timeout=10)
    description.get_component_iface().grab_focus()
    h.wait_for(lambda: description.get_state_set().contains(Atspi.StateType.FOCUSED), 5, "the description focused")
    session.xdotool("key", "ctrl+End")
    session.type_keys(" Also the papers kept for reference.")
    save = h.wait_for_enabled_button(sheet, "Save Changes", 10, '"Save Changes" enabled')
    # The success line shows for 3 s: heard as it comes, or found while it shows.
    success = "Category updated successfully!"
    with h.NamesSeen() as names:
        h.press(save)
        h.wait_for(lambda: not any(w.get_name() == "Edit Category" for w in h.windows(app)), 15,
                   "the sheet to close")
        names.wait_for_label(settings, success, 30, "the success line")
    session.xdotool("search", "--name", "^Settings$", "windowfocus", "--sync")
    # The rows are sorted anew once the load after the save is in.
    first = h.wait_for(lambda: (lambda b: b if b is not None and b.get_description() == category else None)(
        h.find(settings, Atspi.Role.PUSH_BUTTON, "Edit")), 15, "%r first in the list" % category)
    focused = h.wait_for(lambda: h.focused(settings), 10, "a focused control in the settings window")
    assert h.place(focused) == h.place(first), "after the save the focus is on %s (%s), not on the Edit of %r" % (
        describe(focused), focused.get_description(), category)
    expect_in_view(focused, "the focus put back on the saved category's Edit")
    session.screenshot("settings-after-save", settings)

    session.xdotool("key", "space")
    sheet = h.wait_for(lambda: next((w for w in h.windows(app) if w.get_name() == "Edit Category"), None), 10,
                       "Space to open the sheet of the Edit in view")
    name = h.wait_for_node(sheet, Atspi.Role.TEXT, "Category Name", timeout=10)
    shown = Atspi.Text.get_text(name, 0, -1)
    assert shown == category, "Space opened the sheet of %r, not of %r" % (shown, category)
    h.press(h.find(sheet, Atspi.Role.PUSH_BUTTON, "Cancel"))
    h.wait_for(lambda: not any(w.get_name() == "Edit Category" for w in h.windows(app)), 15, "the sheet to close")


def check_hand_over(session, window, handed):
    """Files handed over by a second launch are listed first, above a focused
    Move low in the view: the Move keeps the focus and stays in view, and Space
    moves its file."""
    # The preview is in front (the display has no window manager to stack them).
    session.xdotool("search", "--onlyvisible", "--name", "^Sorvane$", "windowraise", "windowfocus", "--sync")
    move = focus_low_move(window)
    name = row_name(move)
    assert name, "the focused Move is in no row: %s" % describe(move)
    shot = "hand-over-of-%d" % len(handed)
    session.screenshot("before-" + shot, window)

    env = session._env()
    env["QT_QPA_PLATFORM"] = "offscreen"
    opener = session._spawn("open-with", [session.binary] + handed, env=env)
    h.wait_for(lambda: opener.poll() is not None, 60, "the second launch to hand its files over")
    assert opener.returncode == 0, session.log_text("open-with")
    for source in handed:
        h.wait_for_classified_row(window, os.path.basename(source))
    session.screenshot("after-" + shot, window)
    focused = h.wait_for(lambda: h.focused(window), 10, "a focused control after the hand-over")
    # The rows above it are new: its place in the tree is not the same.
    assert focused.get_name() == "Move" and row_name(focused) == name, \
        "the hand-over moved the focus from the Move of %s to %s" % (name, describe(focused))
    expect_in_view(focused, "the focused Move after %d files were handed over" % len(handed))
    expect_space_moves(session, window, name)


def check_resize(session, window):
    """The focus on a Move low in a wide, tall window, which is then made
    800x600: the Move stays in view, and Space moves its file."""
    session.xdotool("search", "--onlyvisible", "--name", "^Sorvane$", "windowraise", "windowfocus", "--sync",
                    "windowmove", "--sync", 0, 0, "windowsize", "--sync", SCREEN[0] - 40, SCREEN[1] - 80)
    h.wait_for(lambda: h.extents(window)[2] >= SCREEN[0] - 40, 10, "the window made wide")
    move = focus_low_move(window)
    name = row_name(move)
    session.screenshot("before-resize", window)

    session.xdotool("search", "--onlyvisible", "--name", "^Sorvane$", "windowsize", "--sync", 800, 600)
    h.wait_for(lambda: h.extents(window)[2:] == (800, 600), 10, "the window made 800x600")
    focused = h.wait_for(lambda: h.focused(window), 10, "a focused control after the resize")
    assert h.place(focused) == h.place(move), "the resize moved the focus to %s" % describe(focused)
    expect_in_view(focused, "the focused Move after the window was made 800x600")
    session.screenshot("after-resize", window)
    expect_space_moves(session, window, name)


def check_preview(session, app, window, name):
    Atspi = h.atspi()
    session.give_main_window_the_keyboard()
    h.press(h.find(window, Atspi.Role.PUSH_BUTTON, name))
    preview = h.wait_for(lambda: next((w for w in h.windows(app) if w.get_name() == name), None), 10,
                         "the preview window of %s" % name)
    # A desktop gives a new window the keyboard as it opens: the display has
    # no window manager to do it, so the test does, before the text is in.
    session.xdotool("search", "--name", "^%s$" % name.replace(".", "\\."), "windowfocus", "--sync")
    text = h.wait_for_node(preview, Atspi.Role.TEXT, name, timeout=30, what="the text of %s" % name)
    scroll_bar = h.wait_for(lambda: h.find(preview, Atspi.Role.SCROLL_BAR), 5, "the text's scroll bar")
    assert scroll_bar.get_current_value() == 0
    session.xdotool("key", "Next")
    try:
        h.wait_for(lambda: scroll_bar.get_current_value() > 0, 3, "Page Down to scroll the text")
    except TimeoutError:
        raise AssertionError("Page Down right after the preview opened left the text where it was; the focus is "
                             "on %s" % (describe(h.focused(preview)) if h.focused(preview) else "nothing")) from None
    assert text.get_state_set().contains(Atspi.StateType.FOCUSED)
    session.screenshot("preview-page-down", preview)


def test(session):
    sources = session.incoming_copies(*DOCUMENTS)
    rtf = write_long_rtf(os.path.dirname(sources[0]))
    app = session.launch(*(sources + [rtf]))
    window = h.main_window(app)
    session.give_main_window_the_keyboard()
    for source in sources + [rtf]:
        h.wait_for_classified_row(window, os.path.basename(source))
    search = h.wait_for(lambda: h.focused(window), 10, "a focused control once the files are listed")
    assert search.get_name() == "Search files", describe(search)

    check_lists(session, app, window)
    check_preview(session, app, window, LONG_RTF)
    check_hand_over(session, window, session.incoming_copies(*HANDED_OVER))
    check_hand_over(session, window, session.incoming_documents("handed_over", MANY_HANDED_OVER))
    check_resize(session, window)


if __name__ == "__main__":
    h.run(test, "focus-in-view", screen="%dx%d" % SCREEN)
