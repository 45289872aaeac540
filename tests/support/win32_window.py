"""The Windows program's window seen from outside: the program runs under Wine and is read and
worked through window_driver.exe (Win32 calls only, never pixels), inside the X server that
tests/app/win32/in_xvfb.sh provides.
"""
import json
import os
import subprocess
import tempfile
import time
from pathlib import Path

from window_test_support import BUTTON, EDIT, LABEL, wait_until

# The driver's window classes for the kinds of control.
CLASSES = {LABEL: "Static", BUTTON: "Button", EDIT: "Edit"}


class Session:
    """One run of the program, with the driver pointed at its window. Up once the focus has
    reached 编辑框1. `wine` is the runner and its prefix, as one list."""

    def __init__(self, wine, program, driver, out, name, environment=None):
        self.wine = list(wine)
        self.driver_exe = driver
        self.record = Path(out) / f"{name}.interval"
        self.record.unlink(missing_ok=True)
        environment = dict(os.environ if environment is None else environment)
        # The stand-in control appends each read of the box there (a Windows path on drive Z:).
        environment["TOCKMERE_TEST_INTERVAL_FILE"] = "Z:" + str(self.record).replace("/", "\\")
        self.process = subprocess.Popen(self.wine + [program], env=environment)
        if self.driver("find", "60000").returncode != 0:
            self.process.kill()
            raise RuntimeError("the window did not appear")
        if self.poll(lambda d: focused(d) == "Edit", "the focus reaches the edit box") is None:
            self.kill()
            raise RuntimeError("the focus did not reach the edit box")

    def driver(self, *arguments):
        # Output into files, not pipes: a Wine server or desktop process that the driver happens
        # to start would hold a pipe open long after the driver is gone.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run(self.wine + [self.driver_exe, *arguments],
                                    stdout=out, stderr=err, timeout=120)
            out.seek(0)
            err.seek(0)
            result.stdout = out.read().decode("utf-8", "replace")
            result.stderr = err.read().decode("utf-8", "replace")
        return result

    def dump(self):
        result = self.driver("dump")
        return json.loads(result.stdout) if result.returncode == 0 else None

    def poll(self, predicate, what, timeout=15.0):
        """The first dump that satisfies the predicate; None once the time is up."""
        last = {}

        def satisfied():
            last["state"] = self.dump()
            return last["state"] if last["state"] is not None and predicate(last["state"]) else None

        state = wait_until(satisfied, timeout, 0.2)
        if state is None:
            print(f"  timed out waiting until {what}; last state: {last.get('state')}", flush=True)
        return state

    def keys(self, *tokens):
        return self.driver("keys", *tokens).returncode == 0

    def click(self, target="button"):
        """A left click on the middle of 按钮1, or of 编辑框1 with target "edit"."""
        return self.driver("click", *([target] if target == "edit" else [])).returncode == 0

    def recorded(self):
        """What the stand-in control read from 编辑框1 at each start, decoded from 936."""
        if not self.record.exists():
            return []
        return [bytes.fromhex(line).decode("gbk") for line in self.record.read_text().split()]

    def window_open(self):
        return self.process.poll() is None and self.driver("find", "0").returncode == 0

    def gone(self, timeout=15.0):
        return self.driver("wait-gone", str(int(timeout * 1000))).returncode == 0

    def exit_code(self, timeout=30.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None

    def end(self):
        """Closes the window with Esc if it is still there; the program's exit code."""
        if self.process.poll() is None and self.driver("find", "0").returncode == 0:
            self.keys("esc")
        return self.exit_code()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def control(state, class_name):
    return next((c for c in state["controls"] if c["class"].lower() == class_name.lower()), None)


def focused(state):
    return next((c["class"] for c in state["controls"] if c["focus"]), None)


def caption(state):
    button = control(state, "Button")
    return button["text"] if button else None


def edit_text(state):
    edit = control(state, "Edit")
    return edit["text"] if edit else None


def wait_a_moment():
    """Anything keys or a click might still set off has happened after this."""
    time.sleep(1.0)
