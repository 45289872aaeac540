#!/usr/bin/env python3
"""The Win32 window driven from outside as a user would: layout, button, keyboard.

Runs the window-test build of the program under Wine and reads and works it through
window_driver.exe (Win32 calls only, never pixels). Meant to run inside the X server that
in_xvfb.sh provides (1024x768, no window manager, Chinese locale).

    window_test.py --wine <wine-run.sh> <prefix> --program <exe> --driver <exe> --out <dir>
                   [--dpi N] [LayoutTest | ButtonTest | KeysTest | ScaledTest | other unittest
                   arguments]

ScaledTest is for a prefix whose screen is at --dpi N (Wine's LogPixels).
"""
import argparse
import sys
import time
import unittest
from pathlib import Path

# The shared modules are imported from the source tree, which a test run leaves as it was.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
from win32_window import CLASSES, Session, caption, control, edit_text, focused  # noqa: E402
from win32_window import wait_a_moment  # noqa: E402
from window_test_support import BUTTON, CAPTION, CONTROLS, EDIT, LABEL, OUTER  # noqa: E402
from window_test_support import START, STOP, centred_outer, options, run_tests  # noqa: E402
from window_test_support import scaled, screenshot  # noqa: E402

WS_CHILD, WS_VISIBLE, WS_CLIPSIBLINGS, WS_CLIPCHILDREN = 0x40000000, 0x10000000, 0x04000000, 0x02000000
WS_CAPTION, WS_SYSMENU, WS_THICKFRAME = 0x00C00000, 0x00080000, 0x00040000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_TABSTOP, WS_BORDER = 0x00020000, 0x00010000, 0x00010000, 0x00800000
WS_EX_WINDOWEDGE, WS_EX_CLIENTEDGE = 0x00000100, 0x00000200
SS_TYPEMASK, SS_OWNERDRAW = 0x1F, 0x0D
BS_TYPEMASK, BS_PUSHBUTTON, BS_CENTER, BS_VCENTER, BS_MULTILINE = 0x0F, 0x0, 0x300, 0xC00, 0x2000
ES_CENTER, ES_RIGHT, ES_MULTILINE, ES_UPPERCASE, ES_LOWERCASE = 0x1, 0x2, 0x4, 0x8, 0x10
ES_PASSWORD, ES_AUTOHSCROLL, ES_NOHIDESEL, ES_READONLY, ES_NUMBER = 0x20, 0x80, 0x100, 0x800, 0x2000

# The window's style as created; the system adds WS_CLIPSIBLINGS to every top-level window.
WINDOW_STYLE = WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX


def start(name):
    return Session(options.wine, options.program, options.driver, options.out, name)


def right_bottom(rectangle):
    left, top, width, height = rectangle
    return [left, top, left + width, top + height]


class LayoutTest(unittest.TestCase):
    """The window as it first appears, read once."""

    @classmethod
    def setUpClass(cls):
        cls.session = start("layout")
        cls.state = cls.session.dump()
        screenshot(options.out, "window")

    @classmethod
    def tearDownClass(cls):
        cls.session.kill()

    def test_window(self):
        window = self.state["window"]
        self.assertEqual(window["screen"], [0, 0, 1024, 768])
        self.assertEqual(window["rect"], right_bottom(OUTER), "222x169 centred")
        self.assertEqual(window["caption"], CAPTION)
        style = window["style"] & 0xFFFFFFFF
        self.assertEqual(style & ~WS_CLIPSIBLINGS, WINDOW_STYLE, f"window style {style:#x}")
        self.assertEqual(style & WS_MAXIMIZEBOX, 0, "no maximise box")
        # WS_EX_WINDOWEDGE comes with every sizing border; nothing else may be there.
        self.assertEqual(window["exstyle"] & ~WS_EX_WINDOWEDGE, 0)
        self.assertFalse(window["owner"], "a window without owner, so it has a taskbar button")
        self.assertTrue(window["active"] and window["foreground"], "the window is the active one")

    def test_controls_in_stacking_order(self):
        seen_controls = self.state["controls"]
        self.assertEqual(len(seen_controls), len(CONTROLS))
        for (name, kind, rectangle, text, tab_stop), seen in zip(CONTROLS, seen_controls):
            with self.subTest(control=name, z=seen["z"]):
                style = seen["style"] & 0xFFFFFFFF
                self.assertEqual(seen["class"].lower(), CLASSES[kind].lower())
                self.assertEqual(seen["text"], text)
                self.assertEqual(seen["rect"], right_bottom(rectangle))
                self.assertEqual(bool(style & WS_TABSTOP), tab_stop)
                self.assertTrue(seen["visible"] and seen["enabled"])
                if kind == LABEL:
                    self.assertEqual(style & SS_TYPEMASK, SS_OWNERDRAW, "drawn by the program")
                    self.assertTrue(style & WS_BORDER == 0 and seen["exstyle"] == 0, "no border")
                elif kind == BUTTON:
                    self.assertEqual(style & BS_TYPEMASK, BS_PUSHBUTTON, "a plain push button")
                    want = BS_CENTER | BS_VCENTER | BS_MULTILINE
                    self.assertEqual(style & want, want, "centred, multiline")
                elif kind == EDIT:
                    self.assertTrue(style & ES_AUTOHSCROLL, "scrolls horizontally")
                    unwanted = (ES_CENTER | ES_RIGHT | ES_MULTILINE | ES_UPPERCASE | ES_LOWERCASE |
                                ES_PASSWORD | ES_NOHIDESEL | ES_READONLY | ES_NUMBER)
                    self.assertEqual(style & unwanted, 0, f"a plain single-line box: {style:#x}")
                    self.assertTrue(seen["exstyle"] & WS_EX_CLIENTEDGE, "sunken edge")

    def test_focus_in_the_edit_box_with_the_caret_before_800(self):
        self.assertEqual(focused(self.state), "Edit")
        self.assertEqual(control(self.state, "Edit")["selection"][:2], [0, 0])


class ButtonTest(unittest.TestCase):
    def test_clicks_and_space_toggle_and_each_start_reads_the_box(self):
        s = start("button")
        self.addCleanup(s.kill)
        steps = [
            # (what, action, caption afterwards, reads recorded so far)
            ("a click starts", s.click, STOP, ["800"]),
            ("a second click stops", s.click, START, ["800"]),
            ("Space on the focused button starts again", lambda: s.keys("space"), STOP,
             ["800", "800"]),
            ("Space again stops", lambda: s.keys("space"), START, ["800", "800"]),
            ("a digit typed in the box after Shift+Tab goes in before 800",
             lambda: s.keys("shift+tab", "text:5"), START, ["800", "800"]),
            ("the next start reads the box as it is then", lambda: s.keys("tab", "space"), STOP,
             ["800", "800", "5800"]),
        ]
        for what, action, want_caption, want_reads in steps:
            with self.subTest(what):
                self.assertTrue(action(), "the driver acted")
                state = s.poll(lambda d: caption(d) == want_caption, f"the caption {want_caption}")
                self.assertIsNotNone(state, f"caption {want_caption}")
                end = time.monotonic() + 10
                while s.recorded() != want_reads and time.monotonic() < end:
                    time.sleep(0.2)
                self.assertEqual(s.recorded(), want_reads)
                if want_caption == STOP and len(want_reads) == 1:
                    screenshot(options.out, "window-started")
        self.assertEqual(s.end(), 0, "Esc while started ends the program with 0")


# (why, keys, window still open afterwards, focus afterwards, text of the box afterwards)
KEY_CASES = [
    ("Esc in the edit box closes the window", ["esc"], False, None, None),
    ("Esc on the button closes the window", ["tab", "esc"], False, None, None),
    ("Shift+Esc does not close", ["shift+esc"], True, "Edit", "800"),
    ("Enter in the edit box does not click the button", ["enter"], True, "Edit", "800"),
    ("Enter on the button does not click it", ["tab", "enter", "enter"], True, "Button", "800"),
    ("Tab moves the focus to the button", ["tab"], True, "Button", "800"),
    ("a second Tab comes back to the edit box", ["tab", "tab"], True, "Edit", "800"),
    ("Shift+Tab on the button comes back to the edit box", ["tab", "shift+tab"], True, "Edit",
     "800"),
    ("letters typed at start go in before 800", ["text:ab"], True, "Edit", "ab800"),
    ("Tab away and back keeps the caret at the end", ["end", "tab", "tab", "text:5"], True, "Edit",
     "8005"),
    ("a selection made before Tab is still there after it: typing replaces it",
     ["shift+right", "shift+right", "tab", "shift+tab", "text:5"], True, "Edit", "50"),
]


class KeysTest(unittest.TestCase):
    def test_keys(self):
        for index, (why, keys, stays_open, want_focus, want_text) in enumerate(KEY_CASES):
            with self.subTest(why):
                s = start(f"keys-{index}")
                try:
                    self.assertTrue(s.keys(*keys), "keys sent")
                    if not stays_open:
                        self.assertTrue(s.gone(), "the window is gone")
                        self.assertEqual(s.exit_code(), 0)
                        continue
                    state = s.poll(lambda d: focused(d) == want_focus and
                                   edit_text(d) == want_text, f"focus {want_focus}, {want_text}")
                    self.assertIsNotNone(state, f"focus {want_focus} and text {want_text!r}")
                    wait_a_moment()
                    state = s.dump()
                    self.assertIsNotNone(state, "the window is still open")
                    self.assertEqual(caption(state), START, "nothing clicked")
                    self.assertEqual(s.recorded(), [], "no start")
                    self.assertEqual(s.end(), 0, "Esc afterwards ends the program with 0")
                finally:
                    s.kill()


class ScaledTest(unittest.TestCase):
    """The window on a screen above 96 dpi, in one start: the described window scaled by dpi/96,
    then 按钮1 and 编辑框1 worked by mouse and keyboard."""

    def test_scaled_window_works_by_mouse_and_keyboard(self):
        factor = options.dpi / 96
        s = start(f"dpi{options.dpi}")
        self.addCleanup(s.kill)
        state = s.dump()
        outer = centred_outer(factor)
        screenshot(options.out, f"window-dpi{options.dpi}", around=outer)
        self.assertEqual(state["window"]["rect"], right_bottom(outer), f"{outer}, centred")
        for (name, _, rectangle, _, _), seen in zip(CONTROLS, state["controls"]):
            with self.subTest(control=name):
                want = right_bottom(scaled(rectangle, factor))
                # Within a pixel of rounding: an edge may be rounded on its own or as left+width.
                self.assertTrue(all(abs(a - b) <= 1 for a, b in zip(seen["rect"], want)),
                                f"{seen['rect']} against {want}")
        steps = [
            # (what, action, caption afterwards, focus afterwards, box afterwards, reads)
            ("a click on 按钮1 starts", s.click, STOP, "Button", "800", ["800"]),
            ("a click in 编辑框1 puts the caret after 800", lambda: s.click("edit"), STOP, "Edit",
             "800", ["800"]),
            ("a typed digit goes in there", lambda: s.keys("text:1"), STOP, "Edit", "8001",
             ["800"]),
            ("Tab and Space stop", lambda: s.keys("tab", "space"), START, "Button", "8001",
             ["800"]),
            ("a second click starts again, reading the box", s.click, STOP, "Button", "8001",
             ["800", "8001"]),
        ]
        for what, action, want_caption, want_focus, want_text, want_reads in steps:
            with self.subTest(what):
                self.assertTrue(action(), "the driver acted")
                state = s.poll(lambda d: caption(d) == want_caption and
                               focused(d) == want_focus and edit_text(d) == want_text,
                               f"{want_caption}, focus {want_focus}, box {want_text}")
                self.assertIsNotNone(state)
                end = time.monotonic() + 10
                while s.recorded() != want_reads and time.monotonic() < end:
                    time.sleep(0.2)
                self.assertEqual(s.recorded(), want_reads)
        self.assertEqual(s.end(), 0, "Esc ends the program with 0")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine", nargs=2, required=True, metavar=("RUNNER", "PREFIX"))
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--dpi", type=int, default=96, help="the screen's DPI, for ScaledTest")

    def make_out():
        Path(options.out).mkdir(parents=True, exist_ok=True)

    return run_tests(parser, make_out)


if __name__ == "__main__":
    sys.exit(main())
