#!/usr/bin/env python3
"""The desktop integration files: they validate, and an install puts them
where desktops look for them."""

import configparser
import os
import subprocess
import sys
import tempfile
import unittest

BUILD = ""


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser


class DesktopFilesTest(unittest.TestCase):
    def share(self, *parts):
        return os.path.join(BUILD, "share", *parts)

    def test_menu_entry_validates_and_offers_the_services_action(self):
        path = self.share("applications", "com.sorvane.demo.desktop")
        result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        entry = desktop_entry(path)
        main = entry["Desktop Entry"]
        self.assertEqual(main["DBusActivatable"], "true")
        self.assertTrue(main["Exec"].endswith(" %U"))
        for kind in ("application/pdf", "text/plain", "application/epub+zip", "image/png",
                     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"):
            self.assertIn(kind, main["MimeType"].split(";"))
        action = entry["Desktop Action organize"]
        self.assertEqual(action["Name"], "Organize with Sorvane")
        self.assertIn("--service %U", action["Exec"])

        menu = desktop_entry(self.share("kio", "servicemenus", "sorvane-organize.desktop"))
        self.assertEqual(menu["Desktop Entry"]["MimeType"], main["MimeType"])
        self.assertEqual(menu["Desktop Action organize"]["Name"], "Organize with Sorvane")
        self.assertTrue(os.access(self.share("kio", "servicemenus", "sorvane-organize.desktop"), os.X_OK))

    def test_metainfo_validates(self):
        result = subprocess.run(["appstreamcli", "validate", "--no-net",
                                 self.share("metainfo", "com.sorvane.demo.metainfo.xml")],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_activation_file_starts_the_built_program(self):
        service = desktop_entry(self.share("dbus-1", "services", "com.sorvane.demo.service"))["D-BUS Service"]
        self.assertEqual(service["Name"], "com.sorvane.demo")
        self.assertTrue(os.access(service["Exec"], os.X_OK), service["Exec"])

    def test_install_puts_every_file_in_place(self):
        with tempfile.TemporaryDirectory() as prefix:
            result = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            for relative in ("bin/sorvane", "libexec/sorvane/sorvane-text-recognizer",
                             "libexec/sorvane/sorvane-decoder",
                             "share/applications/com.sorvane.demo.desktop",
                             "share/dbus-1/services/com.sorvane.demo.service",
                             "share/metainfo/com.sorvane.demo.metainfo.xml",
                             "share/icons/hicolor/scalable/apps/com.sorvane.demo.svg",
                             "share/kio/servicemenus/sorvane-organize.desktop"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, relative)), relative)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: desktop_files_test.py BUILD_DIR")
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
