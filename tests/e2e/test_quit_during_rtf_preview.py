"""A quit never waits for a preview's reading. An RTF document over the
sampling size whose picture is written as 8 GB of \\binN pieces (sparse on
disk) is opened in the preview, and the application is sent SIGTERM while the
preview reads: the process ends within a few seconds, with status 0."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

PIECE = 256 * 1024
PIECES = 32 * 1024  # 8 GiB of picture data, all of it holes
QUIT_SECONDS = 6


def write_sparse_rtf(path):
    word = b"\\bin%d " % PIECE
    with open(path, "wb") as f:
        f.write(b"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\n\\pard\\f0 Before the picture.\\par\n"
                b"{\\pict\\pngblip\\picw800\\pich200\n")
        for _ in range(PIECES):
            f.write(word)
            f.seek(PIECE, os.SEEK_CUR)  # the data: a hole
        f.write(b"}\nAfter the picture.\\par}\n")


def test(session):
    incoming = session.make_folder("incoming")
    path = os.path.join(incoming, "pictures.rtf")
    write_sparse_rtf(path)
    assert os.path.getsize(path) > 8 * 1024 ** 3
    assert os.stat(path).st_blocks * 512 < 256 * 1024 ** 2, "the file is not sparse"

    # The quick file-name rules instead of the model: the quit is under test.
    app = session.launch(path, extra_env={"SORVANE_RESOURCE_DIR": os.path.join(session.root, "no-resources")})
    process = session.app_process
    window = h.main_window(app)
    h.wait_for_classified_row(window, "pictures.rtf")

    Atspi = h.atspi()
    h.press(h.find(h.row_for(window, "pictures.rtf"), Atspi.Role.PUSH_BUTTON, "pictures.rtf"))
    frame = h.wait_for(lambda: next((w for w in h.windows(app) if w.get_name() == "pictures.rtf"), None), 15,
                       "the preview of pictures.rtf")
    session.screenshot("preview", frame)

    os.kill(process.pid, signal.SIGTERM)
    asked = time.monotonic()
    try:
        code = process.wait(60)
    except subprocess.TimeoutExpired:
        raise AssertionError("the application did not end within 60 s of SIGTERM")
    took = time.monotonic() - asked
    h.log("the application ended %.2f s after SIGTERM" % took)
    assert code == 0, "the application ended with %s:\n%s" % (code, session.log_text("sorvane"))
    assert took < QUIT_SECONDS, "the application took %.1f s to end after SIGTERM" % took


if __name__ == "__main__":
    h.run(test, "quit_during_rtf_preview")
