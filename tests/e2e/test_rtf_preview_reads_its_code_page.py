"""The preview of RTF documents as the user opens it from a row's file name: a
Russian letter written in its own code page shows its Cyrillic letters, a
French note written where the code page is 1251 and a Russian menu whose
font table labels its scripts show their Western letters, and a letter over
the sampling size that opens with a large logo shows the text after the logo,
not "No text could be read from this file."."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

GREETING = "\u041f\u0440\u0438\u0432\u0435\u0442"  # "Привет"


def escaped(words, code_page="cp1251"):
    """The words in a code page, as RTF writes them: bytes past ASCII as \\'hh."""
    return "".join("\\'%02x" % b if b > 0x7F else chr(b) for b in words.encode(code_page))


RUSSIAN = ("{\\rtf1\\ansi\\ansicpg1251\\deff0\\nouicompat\\deflang1049{\\fonttbl{\\f0\\fnil Calibri;}}\n"
           "\\viewkind4\\uc1\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang25 %s\\par\n%s\\par\n}\n" % (
               escaped(GREETING + ", \u043c\u0438\u0440!"),
               escaped("\u042d\u0442\u043e \u043f\u0438\u0441\u044c\u043c\u043e \u043e "
                          "\u0441\u0447\u0451\u0442\u0435.")))


# Its font is labelled ANSI, and the run's language is French.
WESTERN_ON_1251 = ("{\\rtf1\\ansi\\ansicpg1251\\deff0\\nouicompat\\deflang1049"
                   "{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}\n"
                   "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n"
                   "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang1036 %s\\par\n}\n"
                   % escaped("Un caf\u00e9 cr\u00e8me, s'il vous pla\u00eet.", "cp1252"))

# A Cyrillic font labelled 204 beside a Western one labelled 0.
MENU = ("{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\froman\\fcharset204 Times New Roman;}"
        "{\\f1\\fswiss\\fcharset0 Arial;}}\n"
        "\\pard\\lang1049\\f0 %s: {\\f1 %s}\\par\n}\n"
        % (escaped("\u041c\u0435\u043d\u044e"), escaped("caf\u00e9 cr\u00e8me br\u00fbl\u00e9e", "cp1252")))


def letterhead_rtf():
    hex_line = ("89504e470d0a1a0a" * 16 + "\n").encode("ascii")
    logo = hex_line * (200 * 1024 // len(hex_line))  # 200 KB of picture first
    rest = hex_line * (11 * 1024 * 1024 // len(hex_line))  # a photo after the text
    return (b"{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\n"
            b"{\\pict\\pngblip\\picw800\\pich200\n" + logo + b"}\n\\pard\\f0 " +
            escaped(GREETING + ", \u0410\u043d\u043d\u0430!").encode("ascii") + b"\\par\n"
            b"{\\pict\\jpegblip\n" + rest + b"}\\par}\n")


def preview_text(app, window, name):
    Atspi = h.atspi()
    h.press(h.find(h.row_for(window, name), Atspi.Role.PUSH_BUTTON, name))
    frame = h.wait_for(lambda: next((w for w in h.windows(app) if w.get_name() == name), None), 15,
                       "the preview of %s" % name)

    def shown():
        if h.find(frame, Atspi.Role.LABEL, "No text could be read from this file.") is not None:
            return "(no text)"
        node = h.find(frame, Atspi.Role.TEXT, name)
        return Atspi.Text.get_text(node, 0, -1) if node is not None else None

    return frame, h.wait_for(shown, 30, "the text of the preview of %s" % name)


def test(session):
    incoming = session.make_folder("incoming")
    russian = os.path.join(incoming, "privet.rtf")
    with open(russian, "w", encoding="ascii") as f:
        f.write(RUSSIAN)
    western = os.path.join(incoming, "note.rtf")
    with open(western, "w", encoding="ascii") as f:
        f.write(WESTERN_ON_1251)
    menu = os.path.join(incoming, "menu.rtf")
    with open(menu, "w", encoding="ascii") as f:
        f.write(MENU)
    letterhead = os.path.join(incoming, "letterhead.rtf")
    with open(letterhead, "wb") as f:
        f.write(letterhead_rtf())
    assert os.path.getsize(letterhead) > 10 * 1024 * 1024

    app = session.launch(russian, western, menu, letterhead)
    window = h.main_window(app)
    for path in (russian, western, menu, letterhead):
        h.wait_for_classified_row(window, os.path.basename(path))

    frame, text = preview_text(app, window, "privet.rtf")
    session.screenshot("russian", frame)
    assert text.startswith(GREETING + ", \u043c\u0438\u0440!\n"), "the preview shows %r" % text[:200]

    frame, text = preview_text(app, window, "note.rtf")
    session.screenshot("western", frame)
    assert text == "Un caf\u00e9 cr\u00e8me, s'il vous pla\u00eet.", "the preview shows %r" % text[:200]

    frame, text = preview_text(app, window, "menu.rtf")
    session.screenshot("menu", frame)
    assert text == "\u041c\u0435\u043d\u044e: caf\u00e9 cr\u00e8me br\u00fbl\u00e9e", \
        "the preview shows %r" % text[:200]

    frame, text = preview_text(app, window, "letterhead.rtf")
    session.screenshot("letterhead", frame)
    assert text.startswith(GREETING + ", \u0410\u043d\u043d\u0430!"), "the preview shows %r" % text[:200]


if __name__ == "__main__":
    h.run(test, "rtf_preview_reads_its_code_page")
