"""Files dragged from outside and dropped on the search row are added to the
list like a drop anywhere else on it; the search field keeps its text and does
not take their addresses."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

FIRST = "labelled/invoice_2024_0457.txt"
DROPPED = ["labelled/hotel_reservation_kyoto.txt", "labelled/homework_algebra_week5.txt"]


def test(session):
    Atspi = h.atspi()
    paths = session.incoming_copies(FIRST, *DROPPED)

    app = session.launch(paths[0])
    window = h.main_window(app)
    h.wait_for_classified_row(window, os.path.basename(paths[0]))
    search = h.wait_for_node(window, Atspi.Role.TEXT, "Search files", timeout=10)

    session.drag_files(paths[1:], search)

    def search_text():
        text = search.get_text_iface()
        return text.get_text(0, text.get_character_count())

    # Either the files are listed, or the search took their addresses as text.
    h.wait_while_working(lambda: search_text() != "" or h.find(window, Atspi.Role.LABEL, "(3 files)") is not None,
                         'the dropped files listed ("(3 files)")')
    assert search_text() == "", "the search field took the drop as text: %r" % search_text()
    for path in paths:
        h.wait_for_classified_row(window, os.path.basename(path))
    session.screenshot("dropped-on-search-row", window)


if __name__ == "__main__":
    h.run(test, "drop-on-search-row")
