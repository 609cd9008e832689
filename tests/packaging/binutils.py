"""The binutils the packaging tests read a built program with. A cross
build's binary is read by the binutils of its own machine, named by
ZAV_READELF, ZAV_OBJDUMP and ZAV_NM; the host's otherwise."""

import os
import shutil
import subprocess
import unittest


def tool(name, *args):
    """What `name` prints for `args`; the calling test is skipped when the
    tool is not installed."""
    name = os.environ.get("ZAV_" + name.upper()) or name
    if shutil.which(name) is None:
        raise unittest.SkipTest(name + " is not installed (binutils)")
    return subprocess.run([name, *args], capture_output=True, text=True, check=True).stdout


def defined_names(binary):
    """The demangled names of the symbols the file defines, in nm's order."""
    return [line.split(" ", 2)[2] for line in tool("nm", "-C", "--defined-only", binary).splitlines()
            if line.count(" ") >= 2]
