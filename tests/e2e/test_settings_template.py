"""From the empty main window, "Manage Categories" opens the settings window;
a template's "Add" makes it a category, in the list and in the categories file."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

TEMPLATE = "Legal & Contracts"


def test(session):
    Atspi = h.atspi()
    app = session.launch()
    window = h.main_window(app)
    manage = h.wait_for_node(window, Atspi.Role.PUSH_BUTTON, "Manage Categories", timeout=15)
    session.screenshot("empty-window", window)
    h.press(manage)

    settings = h.wait_for(lambda: h.settings_window(app), 10, 'the "Settings" window')
    h.wait_for_node(settings, Atspi.Role.LABEL, "7 active, 8 templates", timeout=15,
                    what="the footer of a first start")
    add = h.wait_for(lambda: h.category_row_button(settings, TEMPLATE, "Add"), 10,
                     'the "Add" button of the template %r' % TEMPLATE)
    session.screenshot("settings", settings)
    assert TEMPLATE not in h.stored_categories(session), \
        "the template is a category before it was added"
    # The success text clears itself 3 s after it appears: heard as it comes,
    # or found in the tree while it shows.
    success = "Template '%s' added successfully!" % TEMPLATE
    with h.NamesSeen() as names:
        h.press(add)
        names.wait_for_label(settings, success, 30, "the success text")
    h.wait_for(lambda: h.find(settings, Atspi.Role.LABEL, "8 active, 7 templates") is not None
               and h.category_row_button(settings, TEMPLATE, "Edit") is not None,
               10, "%r listed as a category with an \"Edit\" button" % TEMPLATE)
    session.screenshot("template-added", settings)
    assert h.category_row_button(settings, TEMPLATE, "Add") is None, "the template row is still offered"

    stored = h.stored_categories(session)
    assert TEMPLATE in stored, "%r is not in %s" % (TEMPLATE, session.categories_file)
    path = stored[TEMPLATE]["folder"]
    assert path == os.path.join(session.documents, TEMPLATE), "the new category files into %r" % path
    assert len(stored) == 8, "the categories file holds %d categories" % len(stored)


if __name__ == "__main__":
    h.run(test, "settings-template")
