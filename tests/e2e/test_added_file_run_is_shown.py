"""A file handed over to a window that lists files shows its run on the
screen before the model classifies it: the header's first new picture has the
spinner, the title moved aside for it and the progress line "(0/1) files"
drawn at full strength, not the old count nor a line fading in from nothing.
The test watches the header on the display while the file is handed over
from a second launch, as "Open With" does."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

LISTED = "labelled/invoice_2024_0457.txt"
ADDED = "labelled/flight_booking_lisbon.txt"
INK = 60  # how far a pixel stands from the background to count as drawn


class Frame:
    def __init__(self, image):
        self.image = image
        self.background = image.getpixel((image.width - 1, image.height - 1))

    def ink_columns(self, top, bottom, left=0, right=None):
        """The columns between left and right that hold drawn pixels within
        the rows top..bottom, and the strongest contrast met."""
        right = self.image.width if right is None else right
        columns, strongest = [], 0
        pixels = self.image.load()
        for x in range(max(left, 0), min(right, self.image.width)):
            drawn = False
            for y in range(max(top, 0), min(bottom, self.image.height)):
                contrast = max(abs(a - b) for a, b in zip(pixels[x, y][:3], self.background[:3]))
                strongest = max(strongest, contrast)
                drawn = drawn or contrast >= INK
            if drawn:
                columns.append(x)
        return columns, strongest


def test(session):
    try:
        from Xlib import X, display as xdisplay
        from PIL import Image
    except ImportError as error:
        raise h.Skip("python3-xlib or python3-pil is missing (%s)" % error)
    Atspi = h.atspi()
    listed, added = session.incoming_copies(LISTED, ADDED)

    app = session.launch(listed)
    window = h.main_window(app)
    h.wait_for_classified_row(window, os.path.basename(listed))
    title = h.wait_for_node(window, Atspi.Role.LABEL, "Files to organize")
    status = h.wait_for_node(window, Atspi.Role.LABEL, "(1 file)")
    # The first run's spinner has left once the title is back at the left.
    h.wait_for(lambda: h.find(window, name="Processing") is None, 10, "the first run's spinner gone")
    tx, ty, tw, th = h.extents(title)
    sx, sy, sw, sh = h.extents(status)
    # From the window's left edge (the screen beyond it is no background).
    left = max(tx - 60, h.extents(window)[0] + 1)
    box = (left, ty - 4, 500, sy + sh + 4 - (ty - 4))

    connection = xdisplay.Display(session.display)
    root = connection.screen().root
    frames, stop = [], threading.Event()

    def watch():
        previous = None
        while not stop.is_set():
            data = root.get_image(box[0], box[1], box[2], box[3], X.ZPixmap, 0xFFFFFFFF).data
            if data != previous:
                frames.append((time.monotonic(), data))
                previous = data
            time.sleep(0.003)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        # The idle header is on record before the file is handed over.
        h.wait_for(lambda: frames, 10, "the idle header's picture")
        env = session._env()
        env["QT_QPA_PLATFORM"] = "offscreen"
        handed_over = time.monotonic()
        opener = session._spawn("open-with", [session.binary, added], env=env)
        h.wait_while_working(lambda: opener.poll() is not None, "the second launch to hand its file over",
                             [opener, session.app_process])
        assert opener.returncode == 0, session.log_text("open-with")
        h.wait_for_classified_row(window, os.path.basename(added))
        h.wait_for_node(window, Atspi.Role.LABEL, "(2 files)")
    finally:
        stop.set()
        watcher.join()
        connection.close()

    def picture(data):
        return Frame(Image.frombytes("RGB", (box[2], box[3]), data, "raw", "BGRX"))

    # The header as it stood when the file was handed over, and the first
    # picture after it.
    before = [data for at, data in frames if at < handed_over]
    after = [data for at, data in frames if at >= handed_over]
    assert before and after, "the header never changed"
    idle, first = picture(before[-1]), picture(after[0])
    idle.image.save(os.path.join(session.screenshots, "e2e-added-file-run-before.png"))
    first.image.save(os.path.join(session.screenshots, "e2e-added-file-run-first.png"))
    title_rows = (ty - box[1], ty - box[1] + th)
    status_rows = (sy - box[1], sy - box[1] + sh)

    idle_title = idle.ink_columns(*title_rows)[0]
    first_title = first.ink_columns(*title_rows)[0]
    assert idle_title and first_title, "no title drawn"
    # The title's end: the spinner beside it may reach into its rows.
    moved = first_title[-1] - idle_title[-1]
    assert moved >= 10, "the title did not move aside for the spinner (%d px)" % moved
    title_left = idle_title[0] + moved

    spinner, _ = first.ink_columns(title_rows[0], status_rows[1], idle_title[0] - 4, title_left - 2)
    assert len(spinner) >= 6, "no spinner drawn left of the title (%d columns of ink)" % len(spinner)

    idle_line, idle_contrast = idle.ink_columns(*status_rows, left=idle_title[0])
    first_line, first_contrast = first.ink_columns(*status_rows, left=title_left)
    idle_width = idle_line[-1] - idle_line[0] + 1
    first_width = first_line[-1] - first_line[0] + 1 if first_line else 0
    h.log("idle line %d px wide (contrast %d); first picture of the run: %d px (contrast %d), title moved %d px, "
          "spinner %d columns" % (idle_width, idle_contrast, first_width, first_contrast, moved, len(spinner)))
    # "(0/1) files" is three characters wider than "(1 file)"; "(2 files)"
    # (the new count) one.
    assert first_width >= idle_width + 12, \
        "the first picture of the run shows no progress line (%d px wide, the count was %d)" % (first_width,
                                                                                             idle_width)
    assert first_contrast >= idle_contrast * 0.9, \
        "the progress line is drawn faded (contrast %d, the count had %d)" % (first_contrast, idle_contrast)


if __name__ == "__main__":
    h.run(test, "added-file-run")
