"""A row's destination follows the user's choices: a category chip chosen
through its accessible actions (as a screen reader chooses it) becomes the one
checked chip and the row's folder; a folder changed on the category page shows
on the row while both windows are open, and Move files into the folder the row
shows."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

DOCUMENT = "labelled/invoice_2024_0457.txt"


def chips(row):
    Atspi = h.atspi()
    return h.find_all(row, Atspi.Role.RADIO_BUTTON)


def checked(node):
    return node.get_state_set().contains(h.atspi().StateType.CHECKED)


def stored_paths(session):
    return {name: entry["folder"] for name, entry in h.stored_categories(session).items()}


def choose(window, name, chip_name, action_name):
    """Runs one accessible action of a chip and waits until the row shows it."""
    row = h.row_for(window, name)
    chip = next(c for c in chips(row) if c.get_name() == chip_name)
    action = chip.get_action_iface()
    names = [action.get_action_name(i) for i in range(action.get_n_actions())]
    assert action_name in names, "the chip %r offers %s" % (chip_name, names)
    assert action.do_action(names.index(action_name)), "the %s on %r was refused" % (action_name, chip_name)

    def shown():
        now = chips(h.row_for(window, name))
        return [c.get_name() for c in now if checked(c)] == [chip_name]

    h.wait_for(shown, 10, "%r as the one checked chip after its %s action" % (chip_name, action_name))


def test(session):
    Atspi = h.atspi()
    [source] = session.incoming_copies(DOCUMENT)
    name = os.path.basename(source)

    app = session.launch(source)
    window = h.main_window(app)
    row = h.wait_for_classified_row(window, name)
    try:
        offered = h.wait_for(lambda: len(chips(row)) >= 3 and chips(row), 10, "three chips or more in the row")
    except TimeoutError:
        print(h.dump(row))
        raise
    assert [c.get_name() for c in offered if checked(c)] == [offered[0].get_name()], \
        "not exactly the first chip checked: %s" % [(c.get_name(), checked(c)) for c in offered]

    # A screen reader presses a chip by its first action; Toggle is the one
    # offered to checkable controls: both choose the category.
    first_action = offered[1].get_action_iface().get_action_name(0)
    for chip_name, action_name in ((offered[1].get_name(), "Toggle"), (offered[2].get_name(), first_action)):
        choose(window, name, chip_name, action_name)
        expected = stored_paths(session)[chip_name]
        h.wait_for(lambda: h.row_destination(h.row_for(window, name)) == expected, 10,
                   "the row's folder %r after choosing %r" % (expected, chip_name))
    category = offered[2].get_name()
    session.screenshot("chip-chosen", window)

    # The category's folder changed on the category page, both windows open.
    h.press(h.find(window, Atspi.Role.PUSH_BUTTON, "Manage Categories"))
    settings = h.wait_for(lambda: h.settings_window(app), 10, 'the "Settings" window')
    h.press(h.wait_for(lambda: h.category_row_button(settings, category, "Edit"), 15,
                       'the "Edit" button of %r' % category))
    sheet = h.wait_for(lambda: next((w for w in h.windows(app) if w.get_name() == "Edit Category"), None),
                       10, 'the "Edit Category" sheet')
    folder_field = h.wait_for_node(sheet, Atspi.Role.TEXT, "Folder Path", timeout=10)
    changed = os.path.join(session.home, "Filed", "Chosen")
    folder_field.set_text_contents(changed)
    save = h.wait_for_node(sheet, Atspi.Role.PUSH_BUTTON, "Save Changes", timeout=10)
    h.wait_for(lambda: h.is_enabled(save), 10, '"Save Changes" enabled')
    h.press(save)
    h.wait_for(lambda: stored_paths(session).get(category) == changed, 10, "the new folder in the categories file")
    h.wait_for(lambda: h.row_destination(h.row_for(window, name)) == changed, 10,
               "the row showing the changed folder %r" % changed)

    h.press(h.find(h.row_for(window, name), Atspi.Role.PUSH_BUTTON, "Move"))
    h.wait_for(lambda: os.path.exists(os.path.join(changed, name)) and not os.path.exists(source), 15,
               "the file moved into %r" % changed)
    assert h.row_destination(h.row_for(window, name)) == changed


if __name__ == "__main__":
    h.run(test, "row-choices")
