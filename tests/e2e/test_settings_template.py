"""From the empty main window, "Manage Categories" opens the settings window;
a template's "Add" makes it a category, in the list and in the categories file."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

TEMPLATE = "Legal & Contracts"


def row_button(window, name, button_text):
    """The button of the row that shows `name`: the nearest group around the
    name's label that holds a row button. None when that row's button has
    another text."""
    Atspi = h.atspi()
    for label in h.find_all(window, Atspi.Role.LABEL, name):
        for ancestor in h.ancestors(label):
            buttons = h.find_all(ancestor, Atspi.Role.PUSH_BUTTON, lambda text: text in ("Add", "Edit"))
            if not buttons:
                continue
            # More than one means the label sits in no row of its own.
            if len(buttons) == 1 and buttons[0].get_name() == button_text:
                return buttons[0]
            break
    return None


def stored_categories(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if isinstance(data, dict):
        data = data.get("categories", [])
    return {entry.get("name"): entry for entry in data}


def test(session):
    Atspi = h.atspi()
    app = session.launch()
    window = h.wait_for_node(app, Atspi.Role.FRAME, "Sorvane", timeout=15, what="the main window")
    manage = h.wait_for_node(window, Atspi.Role.PUSH_BUTTON, "Manage Categories", timeout=15)
    session.screenshot("empty-window", window)
    h.press(manage)

    def settings_window():
        for node in h.windows(app):
            if node.get_name() == "Settings":
                return node
        return None

    settings = h.wait_for(settings_window, 10, 'the "Settings" window')
    h.wait_for_node(settings, Atspi.Role.LABEL, "7 active, 8 templates", timeout=15,
                    what="the footer of a first start")
    add = h.wait_for(lambda: row_button(settings, TEMPLATE, "Add"), 10,
                     'the "Add" button of the template %r' % TEMPLATE)
    session.screenshot("settings", settings)
    assert TEMPLATE not in stored_categories(session.categories_file), \
        "the template is a category before it was added"
    h.press(add)

    # The success text clears itself 3 s after it appears: look for it first.
    success = "Template '%s' added successfully!" % TEMPLATE
    h.wait_for_node(settings, Atspi.Role.LABEL, success, timeout=10, what="the success text")
    h.wait_for(lambda: h.find(settings, Atspi.Role.LABEL, "8 active, 7 templates") is not None
               and row_button(settings, TEMPLATE, "Edit") is not None,
               10, "%r listed as a category with an \"Edit\" button" % TEMPLATE)
    session.screenshot("template-added", settings)
    assert row_button(settings, TEMPLATE, "Add") is None, "the template row is still offered"

    stored = stored_categories(session.categories_file)
    assert TEMPLATE in stored, "%r is not in %s" % (TEMPLATE, session.categories_file)
    path = stored[TEMPLATE].get("path", "")
    folder = session.home + path[1:] if path.startswith("~/") else path
    assert folder == os.path.join(session.documents, TEMPLATE), "the new category files into %r" % path
    assert len(stored) == 8, "the categories file holds %d categories" % len(stored)


if __name__ == "__main__":
    h.run(test, "settings-template")
