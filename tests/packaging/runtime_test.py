#!/usr/bin/env python3
"""The static program links no exception runtime: nothing in it throws,
and the runtime's start-up (an emergency pool allocated on every run, its
tables relocated on every run) is a measurable part of a short run. A
function-local static that needs a guard, or a library call that can throw,
brings it back without any other sign.

Environment: ZAV_BINARY (the ELF file to check); ZAV_READELF and ZAV_NM (the
binutils for its machine; default: the host's).
"""

import os
import shutil
import subprocess
import unittest

BINARY = os.environ.get("ZAV_BINARY", "zav_ctrl")
RUNTIME = ["__cxa_allocate_exception", "__cxa_throw", "__gxx_personality_v0", "__cxa_guard_acquire"]


def tool(name, *args):
    name = os.environ.get("ZAV_" + name.upper()) or name  # a cross build's own binutils
    if shutil.which(name) is None:
        raise unittest.SkipTest(name + " is not installed (binutils)")
    return subprocess.run([name, *args], capture_output=True, text=True, check=True).stdout


class Runtime(unittest.TestCase):
    def test_static_program_links_no_exception_runtime(self):
        if "(NEEDED)" in tool("readelf", "-dW", BINARY):
            self.skipTest("linked dynamically: the shared C++ library is loaded whole anyway")
        defined = {line.split()[-1] for line in tool("nm", "--defined-only", BINARY).splitlines()}
        self.assertEqual([name for name in RUNTIME if name in defined], [])


if __name__ == "__main__":
    unittest.main()
