"""What every window test in Python shares: the window as a user should see it, waiting,
screenshots, and the way a test script takes its own options and hands the rest to unittest.

The expected window is written out here as plain values, not read from the program's sources: the
tests check the described window against what a user is meant to see.
"""
import argparse
import subprocess
import sys
import time
import unittest
from pathlib import Path

CAPTION = "Tockmere"
SCREEN = (1024, 768)
# The whole window rectangle on that screen, frame included: left, top, width, height.
OUTER = (401, 299, 222, 169)

START = "启动"
STOP = "停止"
INTERVAL_TEXT = "800"

LABEL = "label"
BUTTON = "button"
EDIT = "edit"

# The controls in stacking order, topmost first: name, kind, client rectangle (left, top, width,
# height), initial text, tab stop.
CONTROLS = [
    ("标签3", LABEL, (32, 104, 144, 24), "本机时钟与网络时间同步", False),
    ("标签2", LABEL, (24, 72, 168, 24), "1秒=1000毫秒", False),
    ("按钮1", BUTTON, (104, 30, 56, 26), START, True),
    ("编辑框1", EDIT, (24, 33, 72, 21), INTERVAL_TEXT, True),
    ("标签1", LABEL, (24, 8, 144, 24), "自动校准时间 单位(毫秒)", False),
]


def scaled(figures, factor):
    """Pixel figures of the window at 96 dpi and the default text size, times factor, each rounded
    to the nearest (halves up)."""
    return tuple(int(value * factor + 0.5) for value in figures)


def centred_outer(factor):
    """The whole window rectangle scaled by factor, centred on SCREEN in integer division."""
    width, height = scaled(OUTER[2:], factor)
    return ((SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2, width, height)


# The options a script parsed, for its tests to read; set by run_tests.
options = argparse.Namespace()


def wait_until(predicate, timeout, step=0.1):
    """The first true value of predicate, or None once timeout seconds have passed."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


def screenshot(out, name, around=OUTER, margin=20):
    """The whole screen into <out>/<name>.png, and the rectangle `around` with a margin, enlarged
    three times to read the texts, into <out>/<name>-enlarged.png."""
    Path(out).mkdir(parents=True, exist_ok=True)
    whole = Path(out) / f"{name}.png"
    subprocess.run(["import", "-window", "root", str(whole)], check=True, timeout=60)
    left, top, width, height = around
    crop = f"{width + 2 * margin}x{height + 2 * margin}+{left - margin}+{top - margin}"
    subprocess.run(["convert", str(whole), "-crop", crop, "+repage", "-scale", "300%",
                    str(Path(out) / f"{name}-enlarged.png")], check=True, timeout=60)
    print(f"  screenshot {whole}", flush=True)
    return whole


def screen_pixels(rectangle):
    """The screen's RGB bytes inside rectangle (left, top, width, height), to compare two looks."""
    left, top, width, height = rectangle
    return subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{left}+{top}",
                           "+repage", "rgb:-"], check=True, capture_output=True, timeout=60).stdout


def run_tests(parser, before=None, after=None):
    """Parses the script's own options into `options`, runs before(), the test cases of the
    script (or those named after the options, as unittest takes them), then after(). The exit
    code for the script: 0 when every test passed."""
    global options
    parsed, rest = parser.parse_known_args()
    options.__dict__.update(vars(parsed))
    if before is not None:
        before()
    try:
        program = unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest, exit=False)
    finally:
        if after is not None:
            after()
    return 0 if program.result.wasSuccessful() else 1
