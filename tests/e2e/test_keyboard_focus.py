"""The keyboard keeps its place: once the first files are listed (the
control that had the focus, "Select Files", goes with the empty window) the
focus is on a named, visible control of the list (the search field), and a tour with
the Tab key, in the main window and in the settings window, meets only named
controls and comes back to where it started. The settings window opens with
the focus on its first control."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

DOCUMENTS = ("labelled/invoice_2024_0457.txt", "labelled/flight_booking_lisbon.txt")


def describe(node):
    return "%s %r" % (h.role_name(node), node.get_name())


def key(node):
    """Which node this is: its place in the tree (names repeat, and the
    scrolled list puts one "Edit" where another was)."""
    place = []
    while node is not None:
        place.append(node.get_index_in_parent())
        node = node.get_parent()
    return tuple(reversed(place))


def tab_tour(session, window, limit=80):
    """Presses Tab until the focus is back where it started; returns the
    focused nodes met on the way, the first one included."""
    start = h.wait_for(lambda: h.focused(window), 10, "a focused control in %r" % window.get_name())
    tour = [start]
    seen = {key(start)}
    for _ in range(limit):
        before = key(tour[-1])
        session.xdotool("key", "Tab")
        node = h.wait_for(lambda: (lambda n: n if n is not None and key(n) != before else None)(h.focused(window)),
                          10, "the focus to move on from %s" % describe(tour[-1]))
        if key(node) in seen:
            assert key(node) == key(start), "the tour came back to %s, not to where it started (%s)" % (
                describe(node), describe(start))
            return tour
        seen.add(key(node))
        tour.append(node)
    raise AssertionError("Tab never came back to %s after %d presses" % (describe(start), limit))


def check_tour(tour, what):
    unnamed = [describe(n) for n in tour if not (n.get_name() or "").strip()]
    assert not unnamed, "the Tab tour of %s meets unnamed controls: %s\nwhole tour: %s" % (
        what, unnamed, [describe(n) for n in tour])
    hidden = [describe(n) for n in tour if not h.is_visible(n)]
    assert not hidden, "the Tab tour of %s meets controls not shown: %s" % (what, hidden)
    h.log("Tab tour of %s: %s" % (what, ", ".join(describe(n) for n in tour)))


def test(session):
    Atspi = h.atspi()
    sources = session.incoming_copies(*DOCUMENTS)

    app = session.launch()
    window = h.main_window(app)
    session.give_main_window_the_keyboard()
    h.wait_for(lambda: window.get_state_set().contains(Atspi.StateType.ACTIVE), 10, "the main window active")
    select = h.wait_for(lambda: h.focused(window), 10, "a focused control in the empty window")
    assert select.get_name() == "Select Files", "the empty window has the focus on %s" % describe(select)

    # Files opened with Sorvane from elsewhere: the running window lists them.
    env = session._env()
    env["QT_QPA_PLATFORM"] = "offscreen"
    opener = session._spawn("open-with", [session.binary] + sources, env=env)
    h.wait_while_working(lambda: opener.poll() is not None, "the second launch to hand its files over",
                             [opener, session.app_process])
    assert opener.returncode == 0, session.log_text("open-with")
    for source in sources:
        h.wait_for_classified_row(window, os.path.basename(source))

    first = h.wait_for(lambda: h.focused(window), 10, "a focused control once the files are listed")
    assert first.get_role() == Atspi.Role.TEXT and first.get_name() == "Search files", \
        "the focus is on %s, not on the search field" % describe(first)
    assert h.is_visible(first)
    session.screenshot("listed", window)

    check_tour(tab_tour(session, window), "the main window")

    h.press(h.find(window, Atspi.Role.PUSH_BUTTON, "Manage Categories"))
    settings = h.wait_for(lambda: h.settings_window(app), 10, 'the "Settings" window')
    opened_on = h.wait_for(lambda: h.focused(settings), 15, "a focused control in the settings window")
    first_edit = h.find(settings, Atspi.Role.PUSH_BUTTON, "Edit")
    assert first_edit is not None and key(opened_on) == key(first_edit), \
        "the settings window opened with the focus on %s at %s, not on its first control (the first \"Edit\", " \
        "at %s)" % (describe(opened_on), h.extents(opened_on), first_edit and h.extents(first_edit))
    check_tour(tab_tour(session, settings), "the settings window")


if __name__ == "__main__":
    h.run(test, "keyboard-focus")
