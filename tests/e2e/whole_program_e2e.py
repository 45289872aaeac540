#!/usr/bin/env python3
"""The whole program end to end in a real X server, against the loopback time service.

Starts the end-to-end build of the program (Windows under Wine, or Linux), finds its window,
checks where it stands, clicks 按钮1 and follows what happens: the requests in the time
service's access log, the clock requests in the program's clock log. Reads the window through
the platform's own means (the Win32 driver, or AT-SPI and the X window tree), never pixels.

    whole_program_e2e.py --platform win32 --wine <wine-run.sh> <prefix> --driver <exe> ...
    whole_program_e2e.py --platform gtk --window-manager xfwm4|none ...
    common: --program <exe> --service <folder> --zone-offset <seconds> --out <folder>

Run inside in_xvfb.sh (win32) or xvfb-run and dbus-run-session (gtk), on a 1024x768 screen.
"""
import argparse
import datetime
import os
import re
import statistics
import sys
import time
import unittest
from pathlib import Path

# The shared modules are imported from the source tree, which a test run leaves as it was.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from window_test_support import OUTER, START, STOP, options, run_tests  # noqa: E402
from window_test_support import screenshot, wait_until  # noqa: E402

INTERVAL = 0.8  # the box's initial "800"
# A pass is the interval plus a loopback fetch and a clock call: well under 0.2 s more.
GAP_RANGE = (0.78, 1.0)
# Single gaps may stretch on a loaded machine; no gap may come near twice the interval.
GAP_LIMITS = (0.75, 1.5)
REQUESTS_WANTED = 8
QUIET_INTERVALS = 5  # after a stop, the logs must stay still this many intervals
STAMP_ROUNDING = 0.002  # both logs give milliseconds; nginx's come from its cached clock
CLOCK_TOLERANCE = 2.0  # seconds between a clock request and the service's clock

# Whatever a user's proxy settings say, the program goes straight to loopback.
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY", "ftp_proxy", "FTP_PROXY")


class AccessLog:
    """nginx's access log from its end when the test began. Each request is timed by the log's own
    millisecond stamps, so the times do not depend on when, or how often, the log is read."""

    # The loopback configuration's "timed" format: combined, then $msec and $request_time.
    LINE = re.compile(r'^(\S+) \S+ \S+ \[[^\]]+\] "([^"]*)" (\d{3}) .* (\d+\.\d+) (\d+\.\d+)$')

    def __init__(self, path):
        self.path = Path(path)
        self.offset = self.path.stat().st_size if self.path.exists() else 0

    def entries(self):
        """(the moment nginx began to read the request, in seconds since 1970; the request line;
        the status; the client's address) for each whole line written so far."""
        if not self.path.exists():
            return []
        with open(self.path, "rb") as log:
            log.seek(self.offset)
            data = log.read()
        entries = []
        for raw in data.split(b"\n")[:-1]:  # a last line without its newline is still being written
            match = self.LINE.match(raw.decode("utf-8", "replace"))
            if match is None:
                raise AssertionError(f"an access log line not in the timed format: {raw!r}")
            address, request, status, ended, took = match.groups()
            entries.append((float(ended) - float(took), request, int(status), address))
        return entries


FIELDS = ("wYear", "wMonth", "wDay", "wHour", "wMinute", "wSecond", "wMilliseconds", "wDayOfWeek")


def clock_requests(path):
    """The clock log's lines as dicts: the function called, the SYSTEMTIME fields, and 'at' in
    seconds since 1970 (UTC)."""
    if not path.exists():
        return []
    requests = []
    for line in path.read_text().splitlines():
        function, *items = line.split()
        pairs = dict(item.split("=", 1) for item in items)
        request = {name: int(pairs[name]) for name in FIELDS}
        request["function"] = function
        request["at"] = float(pairs["at"])
        requests.append(request)
    return requests


def clock_offset(request, zone_offset):
    """Seconds from the service's clock at the moment of the request to the time requested."""
    wall = datetime.datetime(request["wYear"], request["wMonth"], request["wDay"], request["wHour"],
                             request["wMinute"], request["wSecond"], tzinfo=datetime.timezone.utc)
    service = datetime.datetime.fromtimestamp(request["at"] + zone_offset, datetime.timezone.utc)
    return (wall - service).total_seconds()


class Win32Program:
    """The Windows program under Wine, read and worked through window_driver.exe."""

    KEYS = {"enter": "enter", "esc": "esc", "shift+esc": "shift+esc"}

    def __init__(self, environment):
        import win32_window
        self.w = win32_window
        # Finds the window and waits until the focus is in 编辑框1.
        self.session = win32_window.Session(options.wine, options.program, options.driver,
                                            options.out, "e2e", environment)

    def outer(self):
        left, top, right, bottom = self.session.dump()["window"]["rect"]
        return (left, top, right - left, bottom - top)

    def caption(self):
        state = self.session.dump()
        return self.w.caption(state) if state else None

    def edit_text(self):
        state = self.session.dump()
        return self.w.edit_text(state) if state else None

    def focus(self):
        state = self.session.dump()
        return {"Edit": "编辑框1", "Button": "按钮1"}.get(self.w.focused(state)) if state else None

    def click(self):
        return self.session.click()

    def key(self, name):
        return self.session.keys(self.KEYS[name])

    def window_open(self):
        return self.session.window_open()

    def exit_code(self, timeout):
        return self.session.exit_code(timeout)

    def kill(self):
        self.session.kill()


class GtkProgram:
    """The Linux program, read through AT-SPI and the X window tree, worked with xdotool."""

    KEYS = {"enter": "Return", "esc": "Escape", "shift+esc": "shift+Escape"}

    def __init__(self, environment):
        import gtk_window  # needs the system's python3, with the GObject bindings for AT-SPI
        self.w = gtk_window
        gtk_window.Atspi.init()
        self.manager = gtk_window.start_window_manager(options.window_manager, options.out)
        # Finds the accessible frame and the X window, waits for the outer size and the focus.
        try:
            self.program = gtk_window.Program(options.program, environment)
        except BaseException:
            gtk_window.stop_window_manager(self.manager)
            raise

    def outer(self):
        return self.w.x_outer_rectangle(self.program.window)

    def caption(self):
        return self.program.text("按钮1")

    def edit_text(self):
        return self.program.text("编辑框1")

    def focus(self):
        return self.program.focused()

    def click(self):
        # "mousemove --sync" onto the spot where the pointer already is waits for a motion that
        # never comes (about 15 s): the pointer leaves the window first.
        self.w.xdotool("mousemove", "0", "0")
        self.program.click("按钮1")
        return True

    def key(self, name):
        self.program.keys(self.KEYS[name])
        return True

    def window_open(self):
        return self.program.running() and self.program.find_x_window() is not None

    def exit_code(self, timeout):
        return self.program.wait_exit(timeout)

    def kill(self):
        self.program.stop()
        self.w.stop_window_manager(self.manager)


def gaps(times):
    return [b - a for a, b in zip(times, times[1:])]


def figures(values):
    return (f"min {min(values):.3f} s, median {statistics.median(values):.3f} s, "
            f"max {max(values):.3f} s over {len(values)}") if values else "none"


class WholeProgramTest(unittest.TestCase):
    """One run of the program from its start to Esc. Each step's checks are a subtest of their
    own, so a failed one still lets the later steps tell what they see."""

    def setUp(self):
        service = Path(options.service)
        port = (service / "port").read_text().strip()
        out = Path(options.out)
        out.mkdir(parents=True, exist_ok=True)
        self.clock_log = out / "clock-requests.log"
        self.clock_log.unlink(missing_ok=True)

        environment = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        environment["no_proxy"] = environment["NO_PROXY"] = "*"
        environment["TOCKMERE_E2E_URL"] = f"http://127.0.0.1:{port}/time15.asp"
        if options.platform == "win32":
            environment["TOCKMERE_E2E_CLOCK_FILE"] = "Z:" + str(self.clock_log).replace("/", "\\")
        else:
            environment["TOCKMERE_E2E_CLOCK_FILE"] = str(self.clock_log)

        self.log = AccessLog(service / "access.log")
        print(f"- the program starts (time service on 127.0.0.1:{port})", flush=True)
        platform = Win32Program if options.platform == "win32" else GtkProgram
        self.program = platform(environment)
        self.addCleanup(self.program.kill)

    def test_from_the_click_to_the_close(self):
        program, log, clock_log = self.program, self.log, self.clock_log
        with self.subTest("the window at start"):
            self.assertEqual(program.outer(), OUTER)
            self.assertEqual(program.caption(), START)
            self.assertEqual(program.edit_text(), "800")
            self.assertEqual(program.focus(), "编辑框1")
        screenshot(options.out, "window")

        print("- Enter in 编辑框1, then Shift+Esc", flush=True)
        program.key("enter")
        program.key("shift+esc")
        time.sleep(1.5)  # a click or a close they set off would show by now
        with self.subTest("neither Enter nor Shift+Esc does anything"):
            self.assertTrue(program.window_open(), "the window is still open after Shift+Esc")
            self.assertEqual(program.caption(), START, "Enter did not click 按钮1")

        print("- a click on 按钮1 starts synchronisation", flush=True)
        clicked = time.time()
        with self.subTest("the click shows the stop caption"):
            self.assertTrue(program.click(), "the click was sent")
            # The click's tool may start slowly (a Wine process): the first request is timed
            # from the moment the click was surely made.
            click_sent = time.time()
            self.assertIsNotNone(wait_until(lambda: program.caption() == STOP, 15))
        if not wait_until(lambda: len(log.entries()) >= REQUESTS_WANTED, 30, 0.05):
            self.fail(f"{REQUESTS_WANTED} requests within 30 s: {len(log.entries())}")
        screenshot(options.out, "synchronising")
        entries = log.entries()
        request_gaps = gaps([e[0] for e in entries])
        print(f"  request gaps: {' '.join(f'{g:.3f}' for g in request_gaps)}", flush=True)
        with self.subTest("the requests"):
            # The moments are the service's, taken to the millisecond on this machine's clock.
            self.assertGreaterEqual(entries[0][0], clicked - STAMP_ROUNDING,
                                    "no request before the click")
            self.assertLess(entries[0][0] - click_sent, 5, "the first request soon after the click")
            self.assertEqual({(e[1], e[2], e[3]) for e in entries},
                             {("GET /time15.asp HTTP/1.0", 200, "127.0.0.1")})
            self.assert_gaps("requests", request_gaps)

        requests = clock_requests(clock_log)
        offsets = [clock_offset(r, options.zone_offset) for r in requests]
        if requests:
            last = requests[-1]
            print(f"  last clock request: {' '.join(f'{k}={last[k]}' for k in FIELDS)}",
                  flush=True)
            print(f"  clock requests minus the service's clock: {figures(offsets)}", flush=True)
        with self.subTest("the clock requests"):
            self.assertTrue(requests and requests[0]["at"] >= clicked - STAMP_ROUNDING,
                            "no clock request before the click")
            self.assertEqual({r["function"] for r in requests}, {"SetLocalTime"})
            self.assertTrue(all(abs(o) <= CLOCK_TOLERANCE for o in offsets),
                            f"every clock request within {CLOCK_TOLERANCE} s of the service's "
                            f"clock (zone offset {options.zone_offset} s)")
            weekdays = [(datetime.date(r["wYear"], r["wMonth"], r["wDay"]).isoweekday() % 7,
                         r["wDayOfWeek"]) for r in requests]
            self.assertTrue(all(want == seen for want, seen in weekdays),
                            "each request carries its day of the week")
            self.assertTrue(all(r["wMilliseconds"] == 0 for r in requests), "and 0 milliseconds")
            self.assert_gaps("clock requests", gaps([r["at"] for r in requests]))

        print("- a second click stops it", flush=True)
        with self.subTest("the second click shows the start caption"):
            self.assertTrue(program.click(), "the click was sent")
            self.assertIsNotNone(wait_until(lambda: program.caption() == START, 15, 0.02))
        # The caption turns only once the stop has returned, so the stop came before this moment;
        # from the stop on, neither log may gain a request until the window's end, and the window
        # is over only when that much time has passed since the stop, however slowly we ran.
        stopped = time.time()
        quiet_until = stopped + QUIET_INTERVALS * INTERVAL
        while time.time() < quiet_until:
            time.sleep(quiet_until - time.time())
        later = [e[0] - stopped for e in log.entries() if e[0] > stopped + STAMP_ROUNDING]
        later_clock = [r["at"] - stopped for r in clock_requests(clock_log)
                       if r["at"] > stopped + STAMP_ROUNDING]
        with self.subTest(f"quiet for {QUIET_INTERVALS} intervals after the stop"):
            self.assertEqual(later, [], "requests begun this long after the stop (s)")
            self.assertEqual(later_clock, [], "clock requests this long after the stop (s)")
        # Counted only now that both logs are still: read while the loop runs, a pass could land
        # between the two reads. The fetch under way at the stop may end without a clock request.
        all_entries, all_requests = log.entries(), clock_requests(clock_log)
        print(f"  in all: {len(all_entries)} requests, {len(all_requests)} clock requests",
              flush=True)
        with self.subTest("one clock request for each fetch"):
            self.assertTrue(len(all_entries) - 1 <= len(all_requests) <= len(all_entries),
                            f"{len(all_requests)} clock requests for {len(all_entries)} fetches")

        print("- Esc closes the window", flush=True)
        program.key("esc")
        self.assertIsNotNone(wait_until(lambda: not program.window_open(), 15), "window gone")
        self.assertEqual(program.exit_code(30), 0)

    def assert_gaps(self, what, values):
        self.assertTrue(bool(values) and GAP_RANGE[0] <= statistics.median(values) <= GAP_RANGE[1],
                        f"{what} {figures(values)} apart, median within {GAP_RANGE}")
        self.assertTrue(all(GAP_LIMITS[0] <= g <= GAP_LIMITS[1] for g in values),
                        f"{what}: every gap within {GAP_LIMITS}: {figures(values)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--platform", choices=("win32", "gtk"), required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--service", required=True, help="the time service's folder")
    parser.add_argument("--zone-offset", type=int, required=True,
                        help="seconds east of UTC of the service's zone")
    parser.add_argument("--out", required=True)
    parser.add_argument("--wine", nargs=2, metavar=("RUNNER", "PREFIX"))
    parser.add_argument("--driver")
    parser.add_argument("--window-manager", default="none")
    arguments, _ = parser.parse_known_args()
    if arguments.platform == "win32" and (not arguments.wine or not arguments.driver):
        parser.error("--platform win32 needs --wine and --driver")
    return run_tests(parser)


if __name__ == "__main__":
    sys.exit(main())
