"""A preview cut short says so in a line of its own, as the user's screen
reader finds it: a label named by its visible text under the preview's text,
and not part of the text that is read aloud or copied. A plain-text file past
its first megabyte and an RTF letter whose reading stops at the bound of a
70 MB picture between its paragraphs (a hole on disk) both show it; a short
note does not."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

NOTICE = "The preview shows the beginning of this document."


def open_preview(app, window, name):
    Atspi = h.atspi()
    h.press(h.find(h.row_for(window, name), Atspi.Role.PUSH_BUTTON, name))
    frame = h.wait_for(lambda: next((w for w in h.windows(app) if w.get_name() == name), None), 15,
                       "the preview of %s" % name)
    node = h.wait_for(lambda: h.find(frame, Atspi.Role.TEXT, name), 30, "the text of the preview of %s" % name)
    return frame, Atspi.Text.get_text(node, 0, -1)


def test(session):
    incoming = session.make_folder("incoming")
    log = os.path.join(incoming, "server.log")
    with open(log, "w", encoding="ascii") as f:
        line = 0
        while f.tell() <= 1024 * 1024:
            line += 1
            f.write("Line %d of the server log records a routine check.\n" % line)
    letter = os.path.join(incoming, "letter.rtf")
    with open(letter, "wb") as f:
        f.write(b"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\f0 Dear Anna,\\par\n"
                b"Thank you for your letter of May.\\par\n{\\pict\\pngblip ")
        f.seek(70 * 1024 * 1024, os.SEEK_CUR)
        f.write(b"}\\par\nThe plans are enclosed.\\par\n}")
    note = os.path.join(incoming, "note.txt")
    with open(note, "w", encoding="ascii") as f:
        f.write("Call the plumber on Monday.\n")

    Atspi = h.atspi()
    app = session.launch(log, letter, note)
    window = h.main_window(app)
    for path in (log, letter, note):
        h.wait_for_classified_row(window, os.path.basename(path))

    for name, begins in (("server.log", "Line 1 of the server log"), ("letter.rtf", "Dear Anna,\nThank you")):
        frame, text = open_preview(app, window, name)
        label = h.wait_for(lambda: h.find(frame, Atspi.Role.LABEL, NOTICE), 15, "the notice under %s" % name)
        session.screenshot(name.replace(".", "-"), frame)
        assert text.startswith(begins), "the preview of %s shows %r" % (name, text[:200])
        assert NOTICE not in text and text.endswith("\u2026"), \
            "the text of the preview of %s ends %r" % (name, text[-200:])
        (_, text_y, _, text_height) = h.extents(h.find(frame, Atspi.Role.TEXT, name))
        (_, label_y, _, _) = h.extents(label)
        assert label_y >= text_y + text_height, "the notice stands above the end of the text"

    frame, text = open_preview(app, window, "note.txt")
    assert text == "Call the plumber on Monday.\n", "the note's preview shows %r" % text
    assert h.find(frame, Atspi.Role.LABEL, NOTICE) is None, "a whole note's preview says it is cut"


if __name__ == "__main__":
    h.run(test, "cut_preview_says_so")
