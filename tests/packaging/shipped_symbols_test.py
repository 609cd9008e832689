#!/usr/bin/env python3
"""The shipped program holds nothing that only the tests, the fuzzers and
the tools use: the helpers no run calls stay out of it. Read from the
symbols of the program as built, before it is stripped for the package.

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

    def test_no_helper_that_only_the_tests_and_tools_call(self):
        # The stand-in checks requests with validate(); the tests and
        # fuzzers read replies by resultText(), on a copy of the body.
        self.assertEqual(self.own(r"zav::validate\(|zav::resultText\("), [])

    def test_the_reader_is_there_to_be_seen(self):
        # Guards the tests above against a build whose names they cannot find.
        self.assertTrue(self.own(r"resultTextIn"), "no reader found among the program's symbols")


if __name__ == "__main__":
    unittest.main()
