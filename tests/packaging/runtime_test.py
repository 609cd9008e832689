#!/usr/bin/env python3
"""The static program links no C++ exception runtime: nothing in it throws,
and the runtime's code and tables are relocated and faulted in at every
start, which is most of what a short run does. The program's own string
(cmd/zav_ctrl/text.hpp), operator new (memory.cpp) and clock keep the C++
library's throwing code out of it. A call into the library's string or
another of its out-of-line functions that throw, or a function-local static
that needs a guard, brings the runtime back without any other sign. Read
from the symbols of the program as built, before it is stripped.

Environment: ZAV_BINARY (the ELF file to check), ZAV_STATIC_LINK (ON when
it was linked statically) and ZAV_NM (the nm for its machine; default: the
host's).
"""

import os
import unittest

from binutils import defined_names

BINARY = os.environ.get("ZAV_BINARY", "zav_ctrl")

# A name of the runtime each, and what brings it in. None of them is the C
# library's: a static glibc program defines the unwinder's entry points for
# its own use, so those say nothing.
RUNTIME = [
    ("__cxa_throw", "a throw, in the library's code"),
    ("__cxa_allocate_exception", "a throw, in the library's code"),
    ("__gxx_personality_v0", "code that cleans up as an exception passes"),
    ("__cxa_begin_catch", "a handler, or the library's terminate"),
    ("__cxa_guard_acquire", "a function-local static with a guard"),
    ("__cxa_demangle", "the library's terminate handler, which names the exception"),
    ("(anonymous namespace)::emergency_pool", "libstdc++'s pool for exceptions, allocated at every start"),
    ("std::set_new_handler(void (*)())", "the library's handler of allocation failures"),
]


class Runtime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.environ.get("ZAV_STATIC_LINK") != "ON":
            raise unittest.SkipTest("linked dynamically: the C++ library is another file")
        cls.names = set(defined_names(BINARY))
        if "main" not in cls.names:
            raise unittest.SkipTest("the program's symbols are stripped")

    def test_static_program_links_no_exception_runtime(self):
        for name, cause in RUNTIME:
            with self.subTest(name):
                self.assertNotIn(
                    name, self.names,
                    "%s defines %s, so the C++ exception runtime is linked in; the likely cause: %s. A link map "
                    "(-Wl,-Map=FILE) names the object that pulled it in, under \"Archive member included\"."
                    % (os.path.basename(BINARY), name, cause))


if __name__ == "__main__":
    unittest.main()
