#!/usr/bin/env python3
"""The static program links no exception runtime: nothing in it throws,
and the runtime's start-up (an emergency pool allocated on every run, its
code and tables relocated and faulted in on every run) is a measurable part
of a short run. cmd/zav_ctrl/lean_runtime.cpp stands in for the pieces of
the C++ library that would link it. A function-local static that needs a
guard, or a library function that calls a throw helper the stand-ins lack,
brings the runtime back without any other sign; the probe, linked the same
way, shows that each misuse the library catches still ends as every failure
of the program does, with one line and status 1.

Environment: ZAV_BINARY (the ELF file to check), ZAV_LEAN_RUNTIME (ON when
it was linked with the stand-ins), ZAV_PROBE (lean_runtime_probe, when so),
ZAV_NM (the nm for its machine; default: the host's) and ZAV_CTRL_WRAPPER
(words to run the probe by, such as an emulator; optional).
"""

import os
import re
import subprocess
import unittest

from binutils import defined_names

BINARY = os.environ.get("ZAV_BINARY", "zav_ctrl")
LEAN = os.environ.get("ZAV_LEAN_RUNTIME") == "ON"
PROBE = os.environ.get("ZAV_PROBE", "")
RUNTIME = ["__cxa_allocate_exception", "__cxa_throw", "__gxx_personality_v0", "__cxa_guard_acquire",
           "(anonymous namespace)::emergency_pool"]


def runtime_found(binary):
    """What of the exception runtime the file holds, and an account of it."""
    names = set(defined_names(binary))
    found = [name for name in RUNTIME if name in names]
    why = ("%s links the C++ exception runtime (%s). A function-local static that needs a guard, or a library "
           "function that calls a throw helper cmd/zav_ctrl/lean_runtime.cpp has no stand-in for, links it back. "
           "A link map (-Wl,-Map=FILE) names the symbol that pulled it in, under \"Archive member included\" "
           "beside functexcept.o or eh_*.o; give that helper a stand-in, or configure with "
           "-DZAV_CTRL_LEAN_RUNTIME=OFF." % (os.path.basename(binary), ", ".join(found)))
    return found, why


def require_lean():
    if not LEAN:
        raise unittest.SkipTest("linked dynamically, or without the lean runtime (ZAV_CTRL_LEAN_RUNTIME=OFF)")


class Runtime(unittest.TestCase):
    def test_static_program_links_no_exception_runtime(self):
        require_lean()
        found, why = runtime_found(BINARY)
        self.assertFalse(found, why)

    def test_probe_links_no_exception_runtime(self):
        require_lean()
        found, why = runtime_found(PROBE)
        self.assertFalse(found, why)

    def test_every_misuse_ends_with_one_line_and_status_1(self):
        require_lean()
        internal = "zav_ctrl: internal error: "
        cases = [
            # The library's own texts, which name the function.
            ("string-too-long", re.escape(internal) + r".*basic_string.*\n"),
            ("string-at", re.escape(internal) + r".*basic_string::at.*\n"),
            ("vector-too-long", re.escape(internal) + r".*vector::reserve.*\n"),
            # The stand-ins' own texts.
            ("allocate-too-many", re.escape(internal + "bad array length\n")),
            ("allocate-too-large", re.escape(internal + "allocation size too large\n")),
            # operator new ends the run itself, as the new handler would.
            ("out-of-memory", re.escape("zav_ctrl: out of memory\n")),
        ]
        for misuse, line in cases:
            with self.subTest(misuse):
                wrapper = os.environ.get("ZAV_CTRL_WRAPPER", "").split()
                done = subprocess.run([*wrapper, PROBE, misuse], capture_output=True, text=True, check=False)
                self.assertEqual(done.returncode, 1, "ended by %s, stderr %r" % (done.returncode, done.stderr))
                self.assertEqual(done.stdout, "")
                self.assertRegex(done.stderr, "^" + line + "$")
                self.assertEqual(done.stderr.count("\n"), 1)


if __name__ == "__main__":
    unittest.main()
