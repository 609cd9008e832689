#!/usr/bin/env python3
"""The manual page: it formats cleanly, and it says what the program and the
README say, so that none of the three can drift from the others.

Environment: ZAV_SOURCE_DIR (the checkout), ZAV_CTRL_BIN (the built binary),
ZAV_CTRL_WRAPPER (words to run it by, such as an emulator; optional).
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE = os.environ.get("ZAV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("ZAV_CTRL_BIN", "zav_ctrl")
PAGE = os.path.join(SOURCE, "dist", "man", "zav_ctrl.1")
README = os.path.join(SOURCE, "README.md")


def groff(*args):
    if shutil.which("groff") is None:
        raise unittest.SkipTest("groff is not installed (script/test installs groff-base)")
    return subprocess.run(["groff", "-man", *args, PAGE], capture_output=True, text=True, check=False)


def rendered_sections():
    """The page as plain text, one line per paragraph (a very long line and
    no hyphenation), split by section heading."""
    out = groff("-Tascii", "-P-cbou", "-rLL=2000n", "-rHY=0", "-ww")
    if out.returncode != 0 or out.stderr:
        raise AssertionError("groff failed: " + out.stderr)
    sections, name = {}, None
    for line in out.stdout.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line):
            name = line
            sections[name] = []
        elif name is not None and line.strip():
            sections[name].append(" ".join(line.split()))
    return sections


def program_usage():
    """The usage text, as the program prints it for a command line it refuses."""
    run = subprocess.run([*os.environ.get("ZAV_CTRL_WRAPPER", "").split(), BINARY], capture_output=True, text=True, check=False)
    assert run.returncode == 1 and run.stdout == "", (run.returncode, run.stdout)
    prefix = "zav_ctrl: "
    assert run.stderr.startswith(prefix) and run.stderr.endswith("\n"), run.stderr
    return run.stderr[len(prefix) : -1]


def readme_section(title):
    with open(README, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    assert match, "README has no section " + title
    return match.group(1)


class ManPage(unittest.TestCase):
    def test_formats_without_a_warning(self):
        # Every device an operator's man(1) may use.
        for device in ("-Tutf8", "-Tascii"):
            out = groff(device, "-ww")
            self.assertEqual(out.returncode, 0, device)
            self.assertEqual(out.stderr, "", device)
            self.assertIn("zav_ctrl", out.stdout)

    def test_has_every_section_an_operator_looks_for(self):
        names = list(rendered_sections())
        expected = ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "ENVIRONMENT", "EXIT STATUS",
                    "DIAGNOSTICS", "FILES", "SECURITY", "NOTES", "EXAMPLES", "SEE ALSO"]  # fmt: skip
        self.assertEqual(names, expected)

    def test_usage_line_is_the_same_in_program_readme_and_page(self):
        usage = program_usage()
        self.assertTrue(usage.startswith("usage: "), usage)

        readme = [line for line in readme_section("Usage").splitlines() if line.startswith("usage: ")]
        self.assertEqual(readme, [usage])

        # The synopsis gives the two command lines of the usage text, with the
        # replaceable words in italics instead of angle brackets.
        lines = usage.removeprefix("usage: ").replace("<", "").replace(">", "").split(" | ")
        self.assertEqual(rendered_sections()["SYNOPSIS"], lines)

        # The diagnostics quote the error line exactly.
        self.assertIn("zav_ctrl: " + usage, rendered_sections()["DIAGNOSTICS"])

    def test_diagnostics_hold_every_error_form_of_the_readme(self):
        diagnostics = "\n".join(rendered_sections()["DIAGNOSTICS"])
        forms = []
        # The README quotes the few lines a user meets most; the page holds
        # every form, and those among them word for word.
        for row in readme_section("Common errors").splitlines():
            if not row.startswith("| `"):
                continue
            first_cell = re.split(r"(?<!\\)\|", row)[1]
            for code in re.findall(r"`([^`]*)`", first_cell):
                # "<path>" is set in italics on the page; "…" stands for a
                # tail that the page spells out in full.
                text = code.replace("\\|", "|").split("…")[0].rstrip()
                text = re.sub(r"<([a-z]+)>", r"\1", text)
                forms.append(text if text.startswith("zav_ctrl: ") else "zav_ctrl: " + text)
        self.assertGreaterEqual(len(forms), 3, "the README's table of common errors was not found")
        missing = [form for form in forms if form not in diagnostics]
        self.assertEqual(missing, [])

    def test_names_the_default_socket_and_the_variable(self):
        sections = rendered_sections()
        self.assertIn("/var/lib/zav/ctl.sock", sections["FILES"])
        self.assertIn("ZAV_CTRL_SOCKET_PATH", sections["ENVIRONMENT"])


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    # ctest counts exit status 77 as a skip: a tool was missing.
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)
