#!/usr/bin/env python3
"""The program's end while its synchronisation thread is blocked in a fetch.

Starts the end-to-end build of the program (Linux, or Windows under Wine) against a loopback server
that reads the request and never answers, starts synchronisation from the keyboard (Tab to 按钮1,
Space), waits for the request, then closes the window with Esc. The thread is then still waiting
for the answer, so the program must end by itself once its grace is over: with exit code 0, no
clock request and nothing from a sanitizer on its standard error.

    exit_during_fetch_e2e.py --program <tockmere_e2e> --out <folder> [--wine <runner> <prefix>]

Run inside xvfb-run (Linux) or in_xvfb.sh (Windows); needs xdotool.
"""
import argparse
import os
import socket
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

# The shared modules are imported from the source tree, which a test run leaves as it was.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from window_test_support import wait_until  # noqa: E402

ARGS = None
GRACE = 2.0  # the start/stop control's grace for stopped threads at the end
# The whole grace is spent waiting for the blocked thread; the bound above it only leaves room for
# the window's own teardown on a loaded machine.
EXIT_LIMIT = GRACE + 8.0
SANITIZER_MARKS = ("Sanitizer", "runtime error:", "LeakSanitizer")
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY")


class SilentServer:
    """Takes connections on 127.0.0.1, reads each request and never says a word."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.requests = []
        self.held = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            client.settimeout(5)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = client.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except socket.timeout:
                pass
            with self.lock:
                self.requests.append(data)
                self.held.append(client)

    def request_count(self):
        with self.lock:
            return len(self.requests)

    def close(self):
        self.stopping.set()
        self.thread.join()
        for client in self.held:
            client.close()
        self.listener.close()


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], capture_output=True, text=True, timeout=30)


class ExitDuringFetchTest(unittest.TestCase):
    def setUp(self):
        self.out = Path(ARGS.out)
        self.out.mkdir(parents=True, exist_ok=True)
        self.server = SilentServer()
        self.addCleanup(self.server.close)
        self.clock_log = self.out / "clock-requests.log"
        self.clock_log.unlink(missing_ok=True)
        self.stderr_path = self.out / "stderr.txt"
        environment = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        environment["no_proxy"] = environment["NO_PROXY"] = "*"
        environment["TOCKMERE_E2E_URL"] = f"http://127.0.0.1:{self.server.port}/time15.asp"
        environment["TOCKMERE_E2E_CLOCK_FILE"] = (
            "Z:" + str(self.clock_log).replace("/", "\\") if ARGS.wine else str(self.clock_log))
        environment["NO_AT_BRIDGE"] = "1"
        self.stderr = open(self.stderr_path, "wb")
        self.addCleanup(self.stderr.close)
        command = [*ARGS.wine, ARGS.program] if ARGS.wine else [ARGS.program]
        self.process = subprocess.Popen(command, env=environment,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.addCleanup(self._kill)

    def _kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def window(self):
        # Wine's windows carry the pid of a process of Wine's own, not of the one started here.
        by_pid = [] if ARGS.wine else ["--pid", str(self.process.pid)]
        found = xdotool("search", "--onlyvisible", *by_pid, "--name", "^Tockmere$")
        ids = found.stdout.split()
        return ids[0] if ids else None

    def test_closing_the_window_while_the_thread_waits_for_an_answer_ends_the_process(self):
        window = wait_until(self.window, 90)  # a busy machine can make Wine's start slow
        self.assertIsNotNone(window, "the window did not appear")
        xdotool("windowfocus", "--sync", window)
        time.sleep(0.5)  # the focus settles in 编辑框1
        xdotool("key", "Tab")  # to 按钮1
        xdotool("key", "space")  # clicks it: synchronisation starts
        self.assertTrue(wait_until(lambda: self.server.request_count() >= 1, 30),
                        "no request reached the silent server")
        time.sleep(0.3)  # the thread is inside the fetch, waiting for the answer

        closing = time.monotonic()
        xdotool("key", "Escape")
        try:
            code = self.process.wait(EXIT_LIMIT + 5)
        except subprocess.TimeoutExpired:
            code = None
        took = time.monotonic() - closing
        print(f"[ figure ] the process ended {took:.2f} s after Esc", flush=True)

        self.assertEqual(code, 0, f"exit code after {took:.2f} s")
        self.assertLess(took, EXIT_LIMIT)
        # The grace was spent waiting: the thread was still in its fetch at the end.
        self.assertGreater(took, GRACE - 0.2)
        self.assertEqual(self.server.request_count(), 1)
        self.assertFalse(self.clock_log.exists() and self.clock_log.read_text(),
                         "a clock request was made")
        self.stderr.flush()
        errors = self.stderr_path.read_text(errors="replace")
        self.assertFalse([line for line in errors.splitlines()
                          if any(mark in line for mark in SANITIZER_MARKS)], errors)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--wine", nargs=2, metavar=("RUNNER", "PREFIX"), default=[])
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
