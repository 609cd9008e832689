#!/usr/bin/env python3
"""The shipped program holds nothing that only the tests and fuzzers use:
the reader's plain instances beside the fast ones, and helpers no run
calls. Read from the symbols of the program as built, before it is
stripped for the package.

Environment: ZAV_BINARY (the ELF file to check) and ZAV_NM (the nm for its
machine; default: the host's).
"""

import os
import re
import unittest

from binutils import defined_names

BINARY = os.environ.get("ZAV_BINARY", "zav_ctrl")


class ShippedSymbols(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.names = defined_names(BINARY)
        if not any("zav::" in name for name in cls.names):
            raise unittest.SkipTest("the program's symbols are stripped")

    def own(self, pattern):
        return [name for name in self.names if "zav::" in name and re.search(pattern, name)]

    def test_no_plain_instance_where_the_fast_ones_are_built(self):
        # Scanner::plain is what the tests and fuzzers hold the fast looks
        # against. Without SSE2 both are the same code, which the compiler
        # may keep under either name.
        if not self.own(r"blocks::Sse2"):
            self.skipTest("built without SSE2: the plain looks are the program's own")
        self.assertEqual(self.own(r"\(zav::Scanner\)1"), [])
        self.assertEqual(self.own(r"blocks::Plain\b"), [])

    def test_no_helper_that_only_a_fuzzer_calls(self):
        self.assertEqual(self.own(r"decodeStringInPlace|fitsInPlace"), [])

    def test_the_reader_is_there_to_be_seen(self):
        # Guards the tests above against a build whose names they cannot find.
        self.assertTrue(self.own(r"resultTextIn"), "no reader found among the program's symbols")


if __name__ == "__main__":
    unittest.main()
