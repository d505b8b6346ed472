"""Three documents named on the command line are classified by the real model,
shown as three rows with their badges, and "Move All Files" files them into
their category folders under the user's Documents folder; "Revert All Files"
brings them back."""

import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

# Readable English documents of three kinds; the invoice leaves no doubt where it belongs.
DOCUMENTS = [
    ("labelled/invoice_2024_0457.txt", "Finance & Invoices"),
    ("docs/report.pdf", None),
    ("docs/report.docx", None),
]
CONFIDENCE_BADGE = re.compile(r"(\d{1,3})% conf\.")
def row_state(app, file_name):
    """(badge, button, destination folder) as a file's row shows them, or None
    while the row is not shown."""
    Atspi = h.atspi()
    row = h.row_for(app, file_name)
    if row is None:
        return None
    badges = [n.get_name() for n in h.find_all(row, Atspi.Role.LABEL, CONFIDENCE_BADGE)]
    buttons = [n.get_name() for n in h.find_all(row, Atspi.Role.PUSH_BUTTON,
                                                lambda text: text in h.ROW_BUTTONS)]
    return (badges[0] if badges else None, buttons[0] if buttons else None, h.row_destination(row))


def filed_copies(documents, file_name):
    """Every place under Documents/<category>/ where the file now is."""
    return sorted(glob.glob(os.path.join(glob.escape(documents), "*", glob.escape(file_name))))


def test(session):
    Atspi = h.atspi()
    sources = session.incoming_copies(*(relative for relative, _ in DOCUMENTS))
    incoming = os.path.dirname(sources[0])
    names = [os.path.basename(path) for path in sources]

    app = session.launch(*sources)
    # Classification starts as soon as the window shows, and the window
    # answers only between two model runs (each waits for one turn of the
    # loop): every wait until it ends goes on while the application works.
    window = h.main_window(app)
    h.wait_while_working(lambda: h.find(window, Atspi.Role.LABEL, "Files to organize"), "the file list")

    def classified():
        if h.find(window, Atspi.Role.LABEL, "(3 files)") is None:
            return None
        states = {name: row_state(window, name) for name in names}
        if any(state is None or state[0] is None or state[1] is None for state in states.values()):
            return None
        return states

    try:
        states = h.wait_while_working(classified, 'three classified rows and "(3 files)"')
    except TimeoutError:
        print(h.dump(window))
        raise
    session.screenshot("suggestions", window)
    for name, (badge, button, _) in states.items():
        percent = int(CONFIDENCE_BADGE.fullmatch(badge).group(1))
        assert 0 <= percent <= 100, "%s shows %r" % (name, badge)
        assert button == "Move", "%s offers %r before anything moved" % (name, button)
    h.log("rows: %s" % states)

    # The bar follows the rows a moment later.
    move_all = h.wait_for_enabled_button(window, "Move All Files", 15, 'an enabled "Move All Files" with three movable files')
    h.press(move_all)

    def all_filed():
        return all(len(filed_copies(session.documents, name)) == 1 and not os.path.exists(source)
                   for name, source in zip(names, sources))

    mismatches = []
    h.wait_for(all_filed, 30, "the three files in their folders under Documents")
    for (relative, expected), name in zip(DOCUMENTS, names):
        [copy] = filed_copies(session.documents, name)
        category = os.path.basename(os.path.dirname(copy))
        if expected is not None:
            assert category == expected, "%s was filed into %r, not %r" % (name, category, expected)
        with open(copy, "rb") as moved, open(os.path.join(h.FIXTURES, relative), "rb") as original:
            assert moved.read() == original.read(), "%s changed on its way" % name
        h.log("%s -> Documents/%s" % (name, category))
        # The row named the folder the file went to, under its visible text.
        # Reported at the end, so that the rest of the road is still tried.
        shown = states[name][2]
        if shown != os.path.dirname(copy):
            mismatches.append("the row of %s names its destination %r for assistive technologies; "
                              "the file went to %r" % (name, shown, os.path.dirname(copy)))
    assert os.listdir(incoming) == [], "left in the source folder: %s" % os.listdir(incoming)

    # The window follows: every row offers "Revert", the bar "Revert All Files".
    h.wait_for(lambda: all(row_state(window, name)[1] == "Revert" for name in names)
               and h.find(window, Atspi.Role.PUSH_BUTTON, "Revert All Files") is not None,
               15, 'every row offering "Revert" and "Revert All Files"')
    session.screenshot("moved", window)

    # And back: "Revert All Files" returns every file to where it came from.
    h.press(h.wait_for(lambda: h.find(window, Atspi.Role.PUSH_BUTTON, "Revert All Files"), 15,
                       '"Revert All Files"'))
    h.wait_for(lambda: all(os.path.exists(source) and not filed_copies(session.documents, name)
                           for name, source in zip(names, sources)),
               30, "the three files back in their source folder")
    for (relative, _), source in zip(DOCUMENTS, sources):
        with open(source, "rb") as back, open(os.path.join(h.FIXTURES, relative), "rb") as original:
            assert back.read() == original.read(), "%s changed on its way back" % source
    h.wait_for(lambda: all(row_state(window, name)[1] == "Move" for name in names)
               and h.find(window, Atspi.Role.PUSH_BUTTON, "Move All Files") is not None,
               15, 'every row offering "Move" again and "Move All Files"')
    assert not mismatches, "\n".join(mismatches)


if __name__ == "__main__":
    h.run(test, "command-line-files")
