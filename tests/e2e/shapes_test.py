#!/usr/bin/env python3
"""The built binary against the bench server, on every reply shape the bench
times and on the random documents of many seeds: each run must exit 0 and
print what the reply asks for, as bench/check_reply.py reads it. The bench
times only replies that pass this, and the random documents hold the reader
to an independent one on values in no pattern that anyone tuned for.

Environment: ZAV_CTRL_BIN (the program), ZAV_BENCH_SERVER (bench_server),
ZAV_SOURCE_DIR (the checkout, for bench/check_reply.py), and, as for every
end-to-end test, ZAV_CTRL_WRAPPER (such as "valgrind -q") to run the
program under. ZAV_BENCH_EMULATOR runs the server, built for the same
machine as the program, where that machine is another (a cross build's
emulator); the server is only a fixture, so no wrapper's checks run on it.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("ZAV_SOURCE_DIR", "."), "bench"))
import check_reply  # noqa: E402

BINARY = os.environ.get("ZAV_CTRL_BIN", "zav_ctrl")
SERVER = [*os.environ.get("ZAV_BENCH_EMULATOR", "").split(), os.environ.get("ZAV_BENCH_SERVER", "bench_server")]
WRAPPER = os.environ.get("ZAV_CTRL_WRAPPER", "").split()
SEEDS = range(1, 41)


def body_of(shape):
    return subprocess.run([*SERVER, "--print", shape], capture_output=True, check=True).stdout


def run_against(shape, folder):
    """What zav_ctrl printed on stdout and stderr, and its status, for the shape."""
    path = os.path.join(folder, shape + ".sock")
    with subprocess.Popen([*SERVER, path, shape]) as server:
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(path):
                if time.monotonic() > deadline or server.poll() is not None:
                    raise AssertionError("the bench server never listened for " + shape)
                time.sleep(0.01)
            done = subprocess.run([*WRAPPER, BINARY, "--socket", path, "ping"], capture_output=True, timeout=60,
                                  check=False)
            return done.stdout, done.stderr, done.returncode
        finally:
            server.kill()


class Shapes(unittest.TestCase):
    def check(self, shape, size):
        body = body_of(shape)
        self.assertEqual(len(body), size, "the body of " + shape)
        want = check_reply.wanted(body.decode("utf-8"))
        with tempfile.TemporaryDirectory() as folder:
            out, err, status = run_against(shape, folder)
        self.assertEqual((status, err), (0, b""), shape)
        self.assertTrue(out == (want + b"\n" if want else b""),
                        "%s: printed %d bytes, %d wanted" % (shape, len(out), len(want) + 1))

    def test_every_fixed_shape(self):
        names = subprocess.run([*SERVER, "--list"], capture_output=True, text=True, check=True).stdout.split()
        self.assertIn("random", names)
        for shape in names:
            with self.subTest(shape):
                self.check(shape, 17 if shape == "small" else 65535)

    def test_random_documents_of_many_seeds(self):
        for seed in SEEDS:
            with self.subTest(seed=seed):
                self.check("random-%d" % seed, 65535)

    def test_a_seed_gives_the_same_bytes_every_time(self):
        self.assertEqual(body_of("random-7"), body_of("random-7"))
        self.assertNotEqual(body_of("random-7"), body_of("random-8"))
        self.assertEqual(body_of("random"), body_of("random-19"))


if __name__ == "__main__":
    unittest.main()
