"""With a home folder outside /home (here under /var, as image-based desktops
keep it), a category with a long name is added through the add sheet into a
folder of that home. On the category page the long name is cut with the whole
name read by assistive technologies, and every row's button stays in view and
opens its sheet."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

LONG_NAME = "Quarterly tax correspondence with the regional revenue office 2019 to 2024"


def move_home(session, base):
    """Points the session's home and XDG folders under `base`."""
    session.home = os.path.join(base, "home", "ana")
    session.data_home = os.path.join(session.home, ".local", "share")
    session.config_home = os.path.join(session.home, ".config")
    session.cache_home = os.path.join(session.home, ".cache")
    for folder in (session.data_home, session.config_home, session.cache_home):
        os.makedirs(folder, exist_ok=True)


def inside(node, box):
    x, y, width, height = h.extents(node)
    bx, by, bwidth, bheight = box
    return x >= bx and x + width <= bx + bwidth


def test(session):
    Atspi = h.atspi()
    try:
        base = tempfile.mkdtemp(prefix="sorvane-e2e-home-", dir="/var/tmp")
    except OSError as error:
        raise h.Skip("no writable folder under /var/tmp: %s" % error)
    try:
        move_home(session, base)
        run(session, Atspi)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def run(session, Atspi):
    app = session.launch()
    window = h.main_window(app)
    h.press(h.wait_for_node(window, Atspi.Role.PUSH_BUTTON, "Manage Categories", timeout=15))
    settings = h.wait_for(lambda: h.settings_window(app), 10, 'the "Settings" window')
    h.wait_for_node(settings, Atspi.Role.LABEL, "7 active, 8 templates", timeout=15)

    h.press(h.wait_for_node(settings, Atspi.Role.PUSH_BUTTON, "Add New Category", timeout=10))
    sheet = h.wait_for(lambda: next((w for w in h.windows(app) if w.get_name() == "Add New Category"), None),
                       10, 'the "Add New Category" sheet')
    h.wait_for_node(sheet, Atspi.Role.TEXT, "Category Name", timeout=10).set_text_contents(LONG_NAME)
    h.wait_for_node(sheet, Atspi.Role.TEXT, "Description", timeout=10) \
        .set_text_contents("Letters and notices from the tax office.")
    add = h.wait_for_node(sheet, Atspi.Role.PUSH_BUTTON, "Add Category", timeout=10)
    try:
        h.wait_for(lambda: h.is_enabled(add), 10, '"Add Category" enabled for a folder in the home')
    except TimeoutError:
        session.screenshot("add-sheet-refused", sheet)
        raise
    h.press(add)
    h.wait_for(lambda: LONG_NAME in h.stored_categories(session), 10, "the new category in the categories file")
    folder = h.stored_categories(session)[LONG_NAME]["folder"]
    assert folder.startswith(session.home + "/"), "the category files into %r" % folder

    # The page: the whole name for assistive technologies, every button in view.
    h.wait_for_node(settings, Atspi.Role.LABEL, "8 active, 8 templates", timeout=10)
    h.wait_for_node(settings, Atspi.Role.LABEL, LONG_NAME, timeout=10, what="the long name, whole")
    session.screenshot("long-name", settings)
    box = h.extents(settings)
    buttons = h.find_all(settings, Atspi.Role.PUSH_BUTTON, lambda text: text in ("Edit", "Add"))
    assert buttons, "no row buttons:\n" + h.dump(settings)
    for button in buttons:
        assert inside(button, box), "a row button lies outside the window: %s of %s" % (h.extents(button), box)
    edit = next(b for b in buttons if b.get_name() == "Edit" and b.get_description() == LONG_NAME)
    h.press(edit)
    h.wait_for(lambda: any(w.get_name() == "Edit Category" for w in h.windows(app)), 10,
               'the "Edit Category" sheet of the long-named category')


if __name__ == "__main__":
    h.run(test, "settings-home-outside-home")
