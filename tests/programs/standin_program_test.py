#!/usr/bin/env python3
"""Runs the luxwire-standin program: it serves every service, stops on SIGINT and SIGTERM, and
leaves no socket behind."""

import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "luxwire-standin"
SERVICES = ["com.vantor.server.bluetooth.le.att.ipc", "com.vantor.server.bluetooth.le.pipe.ipc",
            "com.vantor.server.bluetooth.classic.ipc", "com.vantor.bluetooth.ipc",
            "com.vantor.bluetooth.BTHarkbox", "com.vantor.bluetoothuser.ipc", "com.vantor.bluetooth.standin.hid"]
DEADLINE = 30  # seconds; generous, for loaded machines


def read_until_ready(process):
    """The lines the program printed up to and including its "ready" line."""
    fd = process.stdout.fileno()
    text = b""
    while b"\nready" not in b"\n" + text or not text.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], DEADLINE)
        if not ready:
            raise AssertionError(f"no 'ready' line within {DEADLINE} s; got {text!r}")
        chunk = os.read(fd, 4096)
        if not chunk:
            raise AssertionError(f"the program ended before 'ready': {text!r}")
        text += chunk
    return text.decode().splitlines()


class StandInProgramTest(unittest.TestCase):
    def test_help_says_it_drives_no_radio(self):
        done = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(done.returncode, 0)
        self.assertIn("drives no radio", done.stdout)
        done = subprocess.run([PROGRAM, "--no-such-flag"], capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(done.returncode, 2)

    def test_serves_then_stops_and_removes_its_sockets(self):
        # (how the directory is named, stop signal, whether the directory existed before)
        cases = [("flag", signal.SIGTERM, False), ("environment", signal.SIGINT, True),
                 ("flag", signal.SIGINT, True)]
        for how, stop, existed in cases:
            with self.subTest(how=how, stop=stop.name, existed=existed), tempfile.TemporaryDirectory() as tmp:
                directory = os.path.join(tmp, "ipc")
                if existed:
                    os.mkdir(directory, 0o700)
                env = dict(os.environ, LUXWIRE_IPC_DIR=directory if how == "environment" else "/nonexistent")
                args = [PROGRAM] + (["--dir", directory] if how == "flag" else [])
                process = subprocess.Popen(args, stdout=subprocess.PIPE, env=env)
                try:
                    lines = read_until_ready(process)
                    paths = [os.path.join(directory, s + ".sock") for s in SERVICES]
                    self.assertEqual(lines[:-1], [f"listening on {p}" for p in paths])
                    for path in paths:
                        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
                            client.connect(path)  # somebody listens
                    process.send_signal(stop)
                    self.assertEqual(process.wait(timeout=DEADLINE), 0)
                    self.assertIn(f"stopped on {stop.name}", process.stdout.read().decode())
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                    process.stdout.close()
                # Sockets gone; the directory is kept only when it was there before.
                self.assertEqual(os.path.isdir(directory), existed)
                if existed:
                    self.assertEqual(os.listdir(directory), [])


if __name__ == "__main__":
    unittest.main()
