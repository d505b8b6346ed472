"""The open panels leave the main window usable: while the file picker of "Add
More Files" is open, the window still filters its rows and opens a row's
folder picker beside it; a cancelled picker changes nothing, and the file
picker's choice arrives when the user confirms it."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

FIRST = "labelled/invoice_2024_0457.txt"
ADDED = "labelled/hotel_reservation_kyoto.txt"


def panel_with(app, main_window, button_name):
    """A window of the application, other than the main one, holding a push
    button of that name (a file dialog)."""
    Atspi = h.atspi()
    for window in h.windows(app):
        if window.get_name() == main_window.get_name() and window.get_role() == Atspi.Role.FRAME:
            continue
        if h.find(window, Atspi.Role.PUSH_BUTTON, lambda text: text.replace("&", "") == button_name):
            return window
    return None


def test(session):
    Atspi = h.atspi()
    paths = session.incoming_copies(FIRST, ADDED)
    first, added = (os.path.basename(p) for p in paths)

    app = session.launch(paths[0])
    window = h.main_window(app)
    row = h.wait_for_classified_row(window, first)
    destination = h.row_destination(row)

    h.press(h.wait_for_node(window, Atspi.Role.PUSH_BUTTON, "Add More Files", timeout=10))
    files_panel = h.wait_for(lambda: panel_with(app, window, "Add"), 10, 'the file picker (its "Add" button)')
    session.screenshot("file-picker-open")

    # The window takes a user's clicks and keys while the picker is open: the
    # search field, clicked where the picker leaves it uncovered, filters.
    search = h.wait_for_node(window, Atspi.Role.TEXT, "Search files", timeout=10)
    x, y, width, height = h.extents(search)
    px, py, pwidth, pheight = h.extents(files_panel)
    spot = next((sx for sx in range(x + 10, x + width - 10, 10) if not px <= sx < px + pwidth), None)
    assert spot is not None or not py <= y + height // 2 < py + pheight, "the picker covers the search field"
    session.click_at(spot if spot is not None else x + width // 2, y + height // 2)
    # Keys typed before the click has moved the focus would go to the picker.
    h.wait_for(lambda: search.get_state_set().contains(Atspi.StateType.FOCUSED), 30,
               "the search field focused by the click")
    session.type_keys("no such file")
    h.wait_for(lambda: h.row_for(window, first) is None, 10, "the row filtered out by the typed search")
    search.get_editable_text_iface().set_text_contents("")
    h.wait_for(lambda: h.row_for(window, first) is not None, 10, "the row shown again")

    # A row's folder picker opens beside it: a new panel for each call.
    h.press(h.wait_for(lambda: h.find(h.row_for(window, first), Atspi.Role.PUSH_BUTTON, "Choose Custom Folder"),
                       10, 'the shown row\'s "Choose Custom Folder"'))
    folder_panel = h.wait_for(lambda: panel_with(app, window, "Select"), 10, 'the folder picker ("Select")')
    assert panel_with(app, window, "Add") is not None, "the file picker closed when the folder picker opened"
    h.press(h.wait_for_node(folder_panel, Atspi.Role.PUSH_BUTTON, "Cancel", timeout=10))
    h.wait_for(lambda: panel_with(app, window, "Select") is None, 10, "the folder picker closed by Cancel")
    assert h.row_destination(h.row_for(window, first)) == destination, "a cancelled folder picker changed the row"

    # The file picker's choice arrives once it is confirmed.
    name_field = h.wait_for_node(files_panel, Atspi.Role.TEXT, lambda text: text.startswith("File name"),
                                 timeout=10, what='the picker\'s "File name:" field')
    name_field.get_editable_text_iface().set_text_contents(paths[1])
    add = h.find(files_panel, Atspi.Role.PUSH_BUTTON, lambda text: text.replace("&", "") == "Add")
    h.wait_for(lambda: h.is_enabled(add), 10, '"Add" enabled')
    h.press(add)
    h.wait_for(lambda: panel_with(app, window, "Add") is None, 10, "the file picker closed by Add")
    h.wait_for_classified_row(window, added)
    h.wait_for_node(window, Atspi.Role.LABEL, "(2 files)", timeout=10)


if __name__ == "__main__":
    h.run(test, "pickers-do-not-block")
