"""A PDF named on the command line that is not there gets its row, which says
"Not found" and offers no Move, while the file beside it is classified and
moved as ever. That moved file, saved again by an editor that renames a new
file over it, keeps its row: its Revert is refused and leaves the edited file
where it is, and the row is not "Not found"."""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

DOCUMENT = "labelled/invoice_2024_0457.txt"
CONFIDENCE_BADGE = re.compile(r"\d{1,3}% conf\.|Lang limited|Unreadable")
REFUSAL = "Destination file is no longer the moved file, not reverted: "


def labels(row):
    return [n.get_name() for n in h.find_all(row, h.atspi().Role.LABEL)]


def action_button(row):
    return h.find(row, h.atspi().Role.PUSH_BUTTON, lambda text: text in h.ROW_BUTTONS)


def test(session):
    Atspi = h.atspi()
    incoming = session.make_folder("incoming")
    present = os.path.join(incoming, os.path.basename(DOCUMENT))
    shutil.copyfile(os.path.join(h.FIXTURES, DOCUMENT), present)
    missing = os.path.join(incoming, "scan.pdf")
    trace = os.path.join(session.root, "trace.jsonl")

    app = session.launch(missing, present, extra_env={"SORVANE_TEST_TRACE": trace})
    window = h.main_window(app)

    def both_rows():
        if h.find(window, Atspi.Role.LABEL, "(2 files)") is None:
            return None
        gone, there = h.row_for(window, "scan.pdf"), h.row_for(window, os.path.basename(present))
        if gone is None or there is None or h.find(there, Atspi.Role.LABEL, CONFIDENCE_BADGE) is None:
            return None
        # Each row's button is there once the row is filled in.
        if action_button(gone) is None or action_button(there) is None:
            return None
        return gone, there

    try:
        gone, there = h.wait_while_working(both_rows, 'two rows, one classified, and "(2 files)"')
    except TimeoutError:
        print(h.dump(window))
        raise
    deliveries = [e for e in h.read_trace(trace) if "delivery" in e]
    assert deliveries == [{"delivery": "handleDroppedFiles", "files": [missing, present]}], deliveries
    assert "Not found" in labels(gone), "the missing file's row shows %s" % labels(gone)
    assert action_button(gone).get_name() == "Move" and not h.is_enabled(action_button(gone)), \
        "the missing file's row offers an enabled %r" % action_button(gone).get_name()
    assert "Not found" not in labels(there), "the file in place shows %s" % labels(there)
    session.screenshot("missing-file-row", window)

    # The bar follows the rows a moment later.
    move_all = h.wait_for_enabled_button(window, "Move All Files", 15, 'an enabled "Move All Files"')
    h.press(move_all)
    name = os.path.basename(present)
    h.wait_for(lambda: not os.path.exists(present) and action_button(h.row_for(window, name)).get_name() == "Revert",
               30, "the file in place moved and its row offering \"Revert\"")
    [moved] = [os.path.join(folder, name) for folder, _, files in os.walk(session.documents) if name in files]
    assert "Not found" in labels(h.row_for(window, "scan.pdf")), "the missing file's row changed after Move All"

    # An editor saves the moved file: a new file, renamed over the old one.
    saved = moved + ".swp"
    with open(saved, "w", encoding="utf-8") as handle:
        handle.write("Invoice 2024-0457, edited after it was filed.\n")
    os.rename(saved, moved)

    h.press(action_button(h.row_for(window, name)))
    h.wait_for(lambda: any(REFUSAL + moved in e.get("log", "") for e in h.read_trace(trace)), 15,
               "the refusal of the revert in the log")
    row = h.wait_for(lambda: h.row_for(window, name), 10, "the moved file's row")
    with open(moved, encoding="utf-8") as handle:
        assert handle.read().startswith("Invoice 2024-0457, edited"), "the edited file was changed"
    assert not os.path.exists(present), "the edited file was moved back"
    assert "Not found" not in labels(row), "the replaced file's row shows %s" % labels(row)
    assert any(CONFIDENCE_BADGE.fullmatch(text or "") for text in labels(row)), labels(row)
    button = action_button(row)
    assert button.get_name() == "Revert" and h.is_enabled(button), \
        "the replaced file's row offers %r, enabled: %s" % (button.get_name(), h.is_enabled(button))
    session.screenshot("replaced-file-row", window)


if __name__ == "__main__":
    h.run(test, "missing-and-replaced-files")
