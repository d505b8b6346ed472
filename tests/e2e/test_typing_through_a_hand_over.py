"""Files handed over by a second launch, as "Open With" does, while the user
types in the search field leave the keyboard where it was: the field keeps the
focus and its text, and the keys typed after the hand-over go on into it. The
space typed then never presses "Move All Files": no file moves."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

DOCUMENTS = ("labelled/invoice_2024_0457.txt", "labelled/flight_booking_lisbon.txt",
             "labelled/resume_jane_doe.txt")
# More than the list ever added one by one; their names match the search.
HANDED_OVER = 20


def text_of(field):
    return h.atspi().Text.get_text(field, 0, -1)


def test(session):
    Atspi = h.atspi()
    sources = session.incoming_copies(*DOCUMENTS)
    app = session.launch(*sources)
    window = h.main_window(app)
    session.give_main_window_the_keyboard()
    for source in sources:
        h.wait_for_classified_row(window, os.path.basename(source))
    field = h.wait_for(lambda: h.focused(window), 10, "a focused control once the files are listed")
    assert field.get_role() == Atspi.Role.TEXT and field.get_name() == "Search files", \
        "the focus is on %s %r, not on the search field" % (h.role_name(field), field.get_name())

    session.type_keys("doc")
    h.wait_for(lambda: text_of(field) == "doc", 5, 'the search field to show "doc"')

    env = session._env()
    env["QT_QPA_PLATFORM"] = "offscreen"
    handed = session.incoming_documents("doc_note", HANDED_OVER)
    opener = session._spawn("open-with", [session.binary] + handed, env=env)
    h.wait_while_working(lambda: opener.poll() is not None, "the second launch to hand its files over",
                         [opener, session.app_process])
    assert opener.returncode == 0, session.log_text("open-with")
    for path in handed:
        h.wait_for_classified_row(window, os.path.basename(path))
    session.screenshot("typing-after-hand-over", window)

    incoming = os.path.join(session.root, "incoming")
    listed = sorted(os.listdir(incoming))

    def moved():
        return [name for name in listed if not os.path.exists(os.path.join(incoming, name))]

    session.type_keys(" x")
    # The search for "doc x" shows no row; a press of "Move All Files" moves files.
    h.wait_for(lambda: moved() or (text_of(field) == "doc x" and h.row_for(window, listed[0]) is None), 15,
               'the search for "doc x" to apply, or files to move')
    session.screenshot("typed-on", window)
    gone = moved()
    focused = h.focused(window)
    assert not gone, "typing on after %d files were handed over moved %d files (%s); the focus is on %s %r" % (
        HANDED_OVER, len(gone), ", ".join(gone), focused and h.role_name(focused), focused and focused.get_name())
    assert text_of(field) == "doc x", "the search field holds %r, not 'doc x'" % text_of(field)
    assert focused is not None and focused.get_role() == Atspi.Role.TEXT and \
        focused.get_name() == "Search files", "the focus went from the search field to %s %r" % (
            focused and h.role_name(focused), focused and focused.get_name())


if __name__ == "__main__":
    h.run(test, "typing-through-a-hand-over")
