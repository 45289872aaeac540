"""The Linux program's window seen from outside: read through the accessibility bus and the X window
tree, worked with xdotool. Needs the system's python3 (GObject bindings for AT-SPI), an X server
and a D-Bus session.
"""
import os
import re
import subprocess
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from window_test_support import CONTROLS, LABEL, OUTER, wait_until  # noqa: E402

# The labels are told apart by their texts.
LABEL_TEXTS = {text: name for name, kind, _, text, _ in CONTROLS if kind == LABEL}

# Window managers the tests can start: xfwm4 honours a window's request for no maximise box.
WINDOW_MANAGER_COMMANDS = {
    "xfwm4": ["xfwm4", "--compositor=off", "--sm-client-disable"],
}


def wait_for(what, predicate, timeout=30.0):
    """The first true value of predicate; fails the test with `what` once timeout has passed. The
    default is generous: under a window manager on a busy machine a window's frame and focus have
    been seen to take more than 10 s."""
    value = wait_until(predicate, timeout, 0.05)
    if not value:
        raise AssertionError("timed out waiting for " + what)
    return value


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def xdotool(*arguments):
    run("xdotool", *arguments)


def x_parent(window):
    tree = run("xwininfo", "-id", str(window), "-tree")
    root = int(re.search(r"Root window id: (0x[0-9a-f]+)", tree).group(1), 16)
    parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1), 16)
    return parent, root


def x_geometry(window):
    info = run("xwininfo", "-id", str(window))

    def field(name):
        return int(re.search(name + r":\s+(-?\d+)", info).group(1))

    return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
            field("Width"), field("Height"))


def x_outer_rectangle(window):
    """The rectangle of the topmost ancestor below the root: the frame, or the window itself."""
    while True:
        parent, root = x_parent(window)
        if parent == root:
            return x_geometry(window)
        window = parent


def x_property(window, *arguments):
    return run("xprop", "-id", str(window), *arguments)


def x_screen_size():
    geometry = run("xwininfo", "-root")
    return (int(re.search(r"Width: (\d+)", geometry).group(1)),
            int(re.search(r"Height: (\d+)", geometry).group(1)))


def start_window_manager(name, log_dir):
    """Starts the named window manager ("none" starts nothing) and waits until it manages the
    screen and gives a new window the focus; the process, or None."""
    if name == "none":
        return None
    os.makedirs(log_dir, exist_ok=True)
    with open(os.path.join(log_dir, name + ".log"), "wb") as log:
        manager = subprocess.Popen(WINDOW_MANAGER_COMMANDS[name], stdout=log, stderr=log)

    def managing():
        if manager.poll() is not None:
            raise AssertionError("%s ended with %d" % (name, manager.returncode))
        return "window id #" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")

    wait_for(name + " to manage the screen", managing, timeout=30)
    wait_for(name + " to focus a new window", focuses_a_new_window, timeout=30)
    return manager


PROBE_TITLE = "tockmere-window-manager-probe"


def active_window():
    result = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
    return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None


def x_search(*criteria):
    """The first visible X window that `xdotool search` finds with these criteria, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", *criteria],
                           capture_output=True, text=True)
    ids = found.stdout.split()
    return int(ids[0]) if ids else None


def probe_window():
    return x_search("--name", "^%s$" % PROBE_TITLE)


def focuses_a_new_window():
    """Maps a probe window and says whether the manager makes it the active window. The manager
    announces itself before it has taken over the windows already mapped; a window mapped in that
    gap is kept but never focused, so the program must not start before a probe has been."""
    probe = subprocess.Popen(["xmessage", "-title", PROBE_TITLE, "probe"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_until(probe_window, 10, 0.05)
        return window is not None and wait_until(lambda: active_window() == window, 3, 0.05)
    finally:
        probe.kill()
        probe.wait()
        wait_until(lambda: probe_window() is None, 10, 0.05)


def stop_window_manager(manager):
    if manager is not None:
        manager.terminate()
        manager.wait()


class Program:
    """One run of the program: its process, its X window and its accessible frame. Up once the
    window has its outer size (in X pixels; any size with None) and the focus is in 编辑框1."""

    def __init__(self, program, environment=None, outer_size=OUTER[2:]):
        self.process = subprocess.Popen([program], env=environment)
        self.frame = wait_for("the accessible frame of pid %d" % self.process.pid,
                              self._find_frame, timeout=20)
        self.window = wait_for("the X window", self.find_x_window)
        if outer_size is not None:
            wait_for("the outer rectangle %dx%d" % tuple(outer_size),
                     lambda: x_outer_rectangle(self.window)[2:] == tuple(outer_size))
        wait_for("the focus in 编辑框1", lambda: self.focused() == "编辑框1")

    def _find_frame(self):
        desktop = Atspi.get_desktop(0)
        desktop.clear_cache()
        for i in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(i)
            if application is None:
                continue
            try:
                if application.get_process_id() != self.process.pid:
                    continue
            except GLib.Error:
                continue
            for j in range(application.get_child_count()):
                frame = application.get_child_at_index(j)
                if frame.get_role() == Atspi.Role.FRAME and frame.get_name() == "Tockmere":
                    return frame
        return None

    def find_x_window(self):
        return x_search("--pid", str(self.process.pid), "--name", "^Tockmere$")

    def controls(self):
        """The controls found, by their names."""
        self.frame.clear_cache()
        found = {}
        stack = [self.frame]
        while stack:
            node = stack.pop(0)
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                role = child.get_role()
                if role == Atspi.Role.LABEL and child.get_name() in LABEL_TEXTS:
                    found[LABEL_TEXTS[child.get_name()]] = child
                elif role in (Atspi.Role.TEXT, Atspi.Role.ENTRY):
                    found["编辑框1"] = child
                elif role == Atspi.Role.PUSH_BUTTON:
                    found["按钮1"] = child
                stack.append(child)
        return found

    def control(self, name):
        return self.controls()[name]

    def client_origin(self):
        return x_geometry(self.window)[:2]

    def client_rectangle(self, name):
        extents = self.control(name).get_extents(Atspi.CoordType.SCREEN)
        left, top = self.client_origin()
        return (extents.x - left, extents.y - top, extents.width, extents.height)

    def screen_rectangle(self, name):
        extents = self.control(name).get_extents(Atspi.CoordType.SCREEN)
        return (extents.x, extents.y, extents.width, extents.height)

    def text(self, name):
        control = self.control(name)
        if name == "编辑框1":
            return Atspi.Text.get_text(control, 0, -1)
        return control.get_name()

    def edit_caret_and_selection(self):
        """编辑框1's caret offset and its selections as (start, end) pairs."""
        edit = self.control("编辑框1")
        selections = []
        for i in range(Atspi.Text.get_n_selections(edit)):
            selection = Atspi.Text.get_selection(edit, i)
            selections.append((selection.start_offset, selection.end_offset))
        return Atspi.Text.get_caret_offset(edit), selections

    def focused(self):
        for name, control in self.controls().items():
            if control.get_state_set().contains(Atspi.StateType.FOCUSED):
                return name
        return None

    def click(self, name):
        left, top, width, height = self.client_rectangle(name)
        x, y = self.client_origin()
        xdotool("mousemove", "--sync", str(x + left + width // 2), str(y + top + height // 2))
        xdotool("click", "1")

    def keys(self, *keys):
        for key in keys:
            xdotool("key", key)
            time.sleep(0.15)

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=10.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.running():
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
