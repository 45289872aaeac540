#!/usr/bin/env python3
"""MainWindow of the Linux program driven in an X server, read through the accessibility bus and
the X window tree.

Run inside xvfb-run (a 1024x768 screen) and dbus-run-session; with --window-manager xfwm4 the
script starts that window manager first, so that the window gets a frame and the window
manager's view of the missing maximise box can be read. ScaledTest is for a program run with
larger text (GDK_DPI_SCALE, --text-scale) or GDK_SCALE (--window-scale). Options after the
script's own go to unittest (a test name, -k PATTERN).
"""
import argparse
import os
import sys
import tempfile
import time
import unittest
from pathlib import Path

# The shared modules are imported from the source tree, which a test run leaves as it was.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import gtk_window  # noqa: E402
from gtk_window import Atspi, Program, wait_for, x_geometry, x_outer_rectangle  # noqa: E402
from gtk_window import x_property, xdotool  # noqa: E402
from window_test_support import CONTROLS, OUTER, SCREEN, START, STOP  # noqa: E402
from window_test_support import centred_outer, scaled  # noqa: E402
from window_test_support import options, run_tests, screen_pixels, screenshot  # noqa: E402

# Seconds to wait before concluding that something did not happen.
SETTLE = 1.0


class WindowTest(unittest.TestCase):
    """Each test starts the program afresh; the stand-in control records each read of 编辑框1."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.program = None
        self.runs = 0
        self.start_program()

    def tearDown(self):
        self.program.stop()
        self.scratch.cleanup()

    def start_program(self):
        """A new run of the program, recording its reads into a file of its own."""
        if self.program is not None:
            self.program.stop()
        self.runs += 1
        self.interval_file = os.path.join(self.scratch.name, f"interval-{self.runs}")
        environment = dict(os.environ, TOCKMERE_TEST_INTERVAL_FILE=self.interval_file)
        self.program = Program(options.program, environment)

    def recorded_intervals(self):
        if not os.path.exists(self.interval_file):
            return []
        with open(self.interval_file, "rb") as record:
            return record.read().split(b"\n")[:-1]


class LayoutTest(WindowTest):
    def assert_controls_in_place(self):
        found = self.program.controls()
        self.assertEqual(sorted(found), sorted(name for name, *_ in CONTROLS))
        for name, kind, rectangle, text, tab_stop in CONTROLS:
            with self.subTest(control=name):
                self.assertEqual(self.program.client_rectangle(name), rectangle)
                self.assertEqual(self.program.text(name), text)
                focusable = found[name].get_state_set().contains(Atspi.StateType.FOCUSABLE)
                self.assertEqual(focusable, tab_stop)

    def test_outer_rectangle_is_222_by_169_centred_on_the_screen(self):
        self.assertEqual(x_outer_rectangle(self.program.window), OUTER)
        if options.window_manager != "none":
            # The frame is real, so the content is smaller than the outer rectangle.
            client = x_geometry(self.program.window)
            self.assertLess(client[2] * client[3], OUTER[2] * OUTER[3])
        screenshot(options.output_dir, "main_window")

    def test_controls_at_their_places_with_their_texts(self):
        self.assert_controls_in_place()

    def test_resized_window_keeps_the_controls_in_place(self):
        xdotool("windowsize", "--sync", str(self.program.window), "320", "240")
        wait_for("the new size", lambda: x_geometry(self.program.window)[2:] == (320, 240))
        self.assert_controls_in_place()

    def test_window_carries_the_clock_face_icon(self):
        # "_NET_WM_ICON(CARDINAL) = width, height, ARGB pixel, ..." as numbers.
        numbers = x_property(self.program.window, "32c", "_NET_WM_ICON").split("=", 1)[1]
        values = [int(v) for v in numbers.split(",")]
        width, height, pixels = values[0], values[1], values[2:]
        self.assertEqual((width, height), (48, 48))
        self.assertGreaterEqual(len(pixels), width * height)
        self.assertEqual(pixels[0] >> 24, 0, "a round face leaves the corners transparent")
        colours = {argb & 0xFFFFFF for argb in pixels[: width * height] if argb >> 24 == 0xFF}
        for name, rgb in (("rim", 0x1F4E79), ("face", 0xF7FAFD)):
            with self.subTest(colour=name):
                self.assertIn(rgb, colours)

    def test_window_manager_offers_no_maximise_and_does_not_keep_it_above(self):
        if options.window_manager == "none":
            self.skipTest("no window manager to ask")
        actions = x_property(self.program.window, "_NET_WM_ALLOWED_ACTIONS")
        for action in ("MINIMIZE", "RESIZE", "MOVE", "CLOSE"):
            with self.subTest(offered=action):
                self.assertIn("_NET_WM_ACTION_" + action, actions)
        for action in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT"):
            with self.subTest(withheld=action):
                self.assertNotIn("_NET_WM_ACTION_" + action, actions)
        self.assertNotIn("_NET_WM_STATE_ABOVE", x_property(self.program.window, "_NET_WM_STATE"))


class KeyboardTest(WindowTest):
    def test_focus_starts_in_edit1_with_the_caret_before_800(self):
        self.assertEqual(self.program.focused(), "编辑框1")
        self.assertEqual(self.program.edit_caret_and_selection(), (0, []))
        self.program.keys("a", "b", "Z")
        wait_for("the typed letters", lambda: self.program.text("编辑框1") == "abZ800")

    def test_keys(self):
        # (reason, keys, focus afterwards or None once closed, caption, reads, exit code or None)
        rows = [
            ("Tab moves the focus to 按钮1", ["Tab"], "按钮1", START, 0, None),
            ("Tab again comes back to 编辑框1", ["Tab", "Tab"], "编辑框1", START, 0, None),
            ("Shift+Tab from 编辑框1 wraps to 按钮1", ["shift+Tab"], "按钮1", START, 0, None),
            ("Enter in 编辑框1 does not click 按钮1", ["Return"], "编辑框1", START, 0, None),
            ("Enter on 按钮1 does not click it", ["Tab", "Return"], "按钮1", START, 0, None),
            ("nor does a second Enter", ["Tab", "Return", "Return"], "按钮1", START, 0, None),
            ("nor the keypad's Enter", ["Tab", "KP_Enter"], "按钮1", START, 0, None),
            ("Space on 按钮1 clicks it", ["Tab", "space"], "按钮1", STOP, 1, None),
            ("Shift+Esc does not close", ["shift+Escape"], "编辑框1", START, 0, None),
            ("Ctrl+Esc does not close", ["ctrl+Escape"], "编辑框1", START, 0, None),
            ("Esc in 编辑框1 closes with exit code 0", ["Escape"], None, None, 0, 0),
            ("Esc on 按钮1 closes with exit code 0", ["Tab", "Escape"], None, None, 0, 0),
        ]
        if options.window_manager != "none":
            rows.append(("Alt+F4 of the window manager closes with exit code 0", ["alt+F4"],
                         None, None, 0, 0))
        for index, (reason, keys, focus, caption, reads, exit_code) in enumerate(rows):
            with self.subTest(reason):
                if index > 0:
                    self.start_program()
                self.program.keys(*keys)
                if exit_code is not None:
                    self.assertEqual(self.program.wait_exit(), exit_code)
                    continue
                # A button activated by the keyboard clicks only a moment later, and a close
                # goes through the loop: give both the time to show before looking. A click
                # that is due is waited for, since a busy machine may take longer still.
                time.sleep(SETTLE)
                wait_for("focus on " + focus, lambda: self.program.focused() == focus)
                wait_for("the caption " + caption, lambda: self.program.text("按钮1") == caption)
                if reads:
                    wait_for("the read", lambda: self.recorded_intervals())
                self.assertEqual(len(self.recorded_intervals()), reads)
                self.assertTrue(self.program.running())

    def test_edit1_keeps_its_caret_and_selection_across_tab(self):
        # (reason, keys, text of 编辑框1 afterwards)
        rows = [
            ("Tab away and back keeps the caret at the end", ["End", "Tab", "Tab", "5"], "8005"),
            ("Shift+Tab back keeps it after the first digit",
             ["Right", "Tab", "shift+Tab", "5"], "8500"),
            ("a selection made before Tab is still there after it: typing replaces it",
             ["shift+Right", "shift+Right", "Tab", "shift+Tab", "5"], "50"),
            ("the box's own menu acts on the selection: Cut, its first entry",
             ["shift+Right", "shift+Right", "shift+F10", "Return"], "0"),
        ]
        for index, (reason, keys, text) in enumerate(rows):
            with self.subTest(reason):
                if index > 0:
                    self.start_program()
                self.program.keys(*keys)
                wait_for("the typed digit", lambda: self.program.text("编辑框1") != "800")
                self.assertEqual(self.program.text("编辑框1"), text)
                self.assertEqual(self.program.focused(), "编辑框1")

    def test_selection_in_edit1_is_hidden_while_it_has_no_focus(self):
        edit1 = self.program.screen_rectangle("编辑框1")

        def settled_look():
            """The box's pixels once two looks a moment apart agree (no transition under way)."""
            looks = [screen_pixels(edit1)]

            def settled():
                time.sleep(0.3)
                looks.append(screen_pixels(edit1))
                return looks[-1] == looks[-2]

            wait_for("the box drawn", settled)
            return looks[-1]

        self.program.keys("Tab")
        wait_for("focus on 按钮1", lambda: self.program.focused() == "按钮1")
        never_selected = settled_look()
        self.program.keys("shift+Tab", "shift+Right", "shift+Right")
        wait_for("80 selected", lambda: self.program.edit_caret_and_selection() == (2, [(0, 2)]))
        # Seen while the box has the focus, or this test could not tell a hidden selection.
        wait_for("the selection drawn", lambda: screen_pixels(edit1) != never_selected)
        self.program.keys("Tab")
        wait_for("focus on 按钮1", lambda: self.program.focused() == "按钮1")
        wait_for("the box drawn as if nothing were selected",
                 lambda: screen_pixels(edit1) == never_selected)
        self.program.keys("shift+Tab")
        wait_for("the selection back with the focus",
                 lambda: self.program.edit_caret_and_selection() == (2, [(0, 2)]))

    def test_focus_comes_back_to_the_last_control_on_reactivation(self):
        self.program.keys("Tab")
        wait_for("focus on 按钮1", lambda: self.program.focused() == "按钮1")
        other = Program(options.program)
        try:
            wait_for("the first window to lose the focus",
                     lambda: self.program.focused() is None)
        finally:
            other.stop()
        if options.window_manager == "none":
            xdotool("windowfocus", "--sync", str(self.program.window))
        else:
            xdotool("windowactivate", "--sync", str(self.program.window))
        wait_for("focus back on 按钮1", lambda: self.program.focused() == "按钮1")


class ButtonTest(WindowTest):
    def test_click_toggles_the_caption_and_each_start_reads_edit1(self):
        self.program.click("按钮1")
        wait_for("the stop caption", lambda: self.program.text("按钮1") == STOP)
        wait_for("the first read", lambda: self.recorded_intervals() == [b"800"])
        self.program.click("按钮1")
        wait_for("the start caption", lambda: self.program.text("按钮1") == START)
        # A character that code page 936 holds comes back as its two bytes, one it cannot hold
        # as "?".
        Atspi.EditableText.set_text_contents(self.program.control("编辑框1"), "8中00😀")
        wait_for("the new text", lambda: self.program.text("编辑框1") == "8中00😀")
        self.program.click("按钮1")
        wait_for("the second read",
                 lambda: self.recorded_intervals() == [b"800", b"8\xd6\xd000?"])
        self.assertEqual(self.program.text("按钮1"), STOP)


class ScaledTest(unittest.TestCase):
    """The window with larger text or a larger window scale, in one start: the whole window and
    every control at the described figures times one scale, in GDK's pixels at least the text
    scale (a little more where glyph widths rounded at the larger size need it), and that again
    times GDK's integer scale in X pixels."""

    def test_window_and_controls_follow_the_scale(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        record = os.path.join(scratch.name, "interval")
        program = Program(options.program, dict(os.environ, TOCKMERE_TEST_INTERVAL_FILE=record),
                          outer_size=None)
        self.addCleanup(program.stop)
        # The scale the window is laid out at, in GDK's pixels, read from its width.
        text_scale = wait_for("the window at the larger text", lambda: (
            x_outer_rectangle(program.window)[2] / (OUTER[2] * options.window_scale)
            if x_outer_rectangle(program.window)[2] >= OUTER[2] * options.window_scale *
            options.text_scale - 1 else None))
        self.assertLessEqual(text_scale, options.text_scale * 1.1)
        outer = centred_outer(text_scale * options.window_scale)
        name = "scaled-text%g-window%d" % (options.text_scale, options.window_scale)
        screenshot(options.output_dir, name, around=outer)
        seen = x_outer_rectangle(program.window)
        # Centred in GDK's own pixels first when GDK_SCALE is 2: a pixel off either way.
        self.assertTrue(all(abs(a - b) <= 1 for a, b in zip(seen, outer)), f"{seen}, {outer}")
        print(f"  outer {seen} at text scale {text_scale:.4f}", flush=True)
        # AT-SPI gives GDK's pixels, where only the text scale applies.
        left, top = (value // options.window_scale for value in program.client_origin())
        for control, kind, rectangle, text, _ in CONTROLS:
            with self.subTest(control=control):
                extents = program.control(control).get_extents(Atspi.CoordType.SCREEN)
                got = (extents.x - left, extents.y - top, extents.width, extents.height)
                want = scaled(rectangle, text_scale)
                self.assertTrue(all(abs(a - b) <= 1 for a, b in zip(got, want)),
                                f"{got} against {want}")
                self.assertEqual(program.text(control), text)
        # A click on the middle of 按钮1, in X pixels.
        button = program.screen_rectangle("按钮1")
        xdotool("mousemove", "--sync",
                *(str((start + length // 2) * options.window_scale)
                  for start, length in ((button[0], button[2]), (button[1], button[3]))))
        xdotool("click", "1")
        wait_for("the stop caption", lambda: program.text("按钮1") == STOP)
        wait_for("the read", lambda: Path(record).exists() and Path(record).read_bytes())


window_manager = None


def before():
    global window_manager
    if gtk_window.x_screen_size() != SCREEN:
        sys.exit("the screen is %dx%d, not 1024x768" % gtk_window.x_screen_size())
    Atspi.init()
    window_manager = gtk_window.start_window_manager(options.window_manager, options.output_dir)


def after():
    gtk_window.stop_window_manager(window_manager)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--window-manager", default="none")
    parser.add_argument("--output-dir", required=True)
    parser.add_argument("--text-scale", type=float, default=1.0, help="GDK_DPI_SCALE in force")
    parser.add_argument("--window-scale", type=int, default=1, help="GDK_SCALE in force")
    return run_tests(parser, before, after)


if __name__ == "__main__":
    sys.exit(main())
