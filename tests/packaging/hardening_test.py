#!/usr/bin/env python3
"""The built binary carries the hardening it was compiled for: what is
checked is the machine code and the ELF headers, not the flags, so a flag
that a toolchain silently ignores, or a build that loses it, fails here.

The program's own code is what lives in namespace zav, and main; the C and
C++ libraries linked into a static binary are built by their distribution
and not judged here.

What a binary should carry depends on its machine, which is read from its
own header: x86 has landing pads for indirect branches (IBT) and a shadow
stack (SHSTK), marked in its GNU property note; arm64 has branch target
landing pads (BTI) and signed return addresses (PAC). Everywhere the
binary is position-independent (a static PIE, or a dynamic PIE where the C
library cannot link a static one), the relocations end read-only, the
stack is not executable and the canary is checked.

Environment: ZAV_BINARY (the ELF file to check); ZAV_READELF, ZAV_OBJDUMP
and ZAV_NM (the binutils for the binary's machine; default: the host's).
"""

import os
import re
import unittest

from binutils import tool

BINARY = os.environ.get("ZAV_BINARY", "zav_ctrl")
PAGE = 4096

# GNU's objdump and LLVM's alike: LLVM's spaces its columns otherwise,
# gives the size of every operation in AT&T syntax (subq) and spaces its
# operands (0x18, %rsp).
HEADER = re.compile(r"^([0-9a-f]+) <(.*)>:$")
INSTRUCTION = re.compile(r"^\s+([0-9a-f]+):\s+(.*)$")
SUB_RSP = re.compile(r"^subq?\s+\$(0x[0-9a-f]+), ?%rsp$")
# The end of a loop of page-sized steps: lea -N(%rsp),%r11.
PROBE_LIMIT = re.compile(r"^leaq?\s+-(0x[0-9a-f]+)\(%rsp\), ?%r11$")
# A probe touches the page just allocated, so the guard page is hit first:
# gcc ors zero into it, clang moves or xors zero.
PROBE = re.compile(r"^(or|xor|mov)q?\s+\$0x0, ?(0x[0-9a-f]+)?\(%rsp\)$")


def is_own(name):
    base = name.split(" [clone ")[0]
    return base.startswith("zav::") or base == "main"


class Function:
    def __init__(self, address, name):
        self.address, self.name, self.instructions = address, name, []

    def calls(self, target):
        # Whatever the machine's call is named (call, bl, brasl...), its
        # operand ends in the target's symbol, or in the name of its linker
        # stub (PowerPC64: <0000006f.plt_call.name@@GLIBC_2.17>).
        pattern = (r"[\s,](0x)?[0-9a-f]+ <([0-9a-f]+\.plt_call\.)?" + re.escape(target)
                   + r"(_local)?(@plt|@@?[A-Z_0-9.]+)?(\+0x[0-9a-f]+)?>$")
        return any(re.search(pattern, i) for i in self.instructions)

    def allocations(self):
        """Each constant the stack pointer is lowered by, in bytes."""
        # objdump shows the sign-extended immediate unsigned: a compiler
        # writes "add $128" as "sub $-128", which is shorter, and that
        # raises the stack instead of lowering it.
        steps = [int(m.group(1), 16) for i in self.instructions if (m := SUB_RSP.match(i))]
        return [step for step in steps if step < 1 << 63]

    def frame(self):
        loop = [int(m.group(1), 16) for i in self.instructions if (m := PROBE_LIMIT.match(i))]
        return sum(self.allocations()) + sum(loop)

    def probes(self):
        return sum(1 for i in self.instructions if PROBE.match(i))


def disassemble():
    functions, current = [], None
    for line in tool("objdump", "-d", "--no-show-raw-insn", "-C", BINARY).splitlines():
        if m := HEADER.match(line):
            current = Function(int(m.group(1), 16), m.group(2))
            functions.append(current)
        elif current is not None and (m := INSTRUCTION.match(line)):
            current.instructions.append(" ".join(m.group(2).split()))
    return functions


class Hardening(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        header = tool("readelf", "-hW", BINARY)
        cls.machine = re.search(r"^\s*Machine:\s+(.*)$", header, re.M).group(1).strip()
        cls.type = re.search(r"^\s*Type:\s+(\S+)", header, re.M).group(1)
        cls.x86_64 = cls.machine == "Advanced Micro Devices X86-64"
        cls.x86 = cls.x86_64 or cls.machine == "Intel 80386"
        cls.arm64 = cls.machine == "AArch64"
        cls.program_headers = tool("readelf", "-lW", BINARY)
        cls.dynamic = tool("readelf", "-dW", BINARY)
        cls.notes = tool("readelf", "-nW", BINARY)
        cls.own = [f for f in disassemble() if is_own(f.name)]
        assert cls.own, "no function of namespace zav in " + BINARY + " (stripped?)"
        # Symbols of global binding (T), which other units reach by address.
        cls.global_addresses = set()
        for line in tool("nm", "-C", "--defined-only", BINARY).splitlines():
            address, kind, name = line.split(" ", 2)
            if kind == "T" and is_own(name):
                cls.global_addresses.add(int(address, 16))

    def test_is_position_independent(self):
        # The loader, or a static PIE's own start-up, places it at a random
        # address on every run; an executable of fixed address (EXEC) would
        # hand an attacker the address of every function in it.
        self.assertEqual(self.type, "DYN", "not position-independent: ELF type " + self.type)
        self.assertTrue(re.search(r"^\s*DYNAMIC\s", self.program_headers, re.M), "no dynamic section")
        interp = re.search(r"^\s*INTERP\s", self.program_headers, re.M)
        needed = re.search(r"\(NEEDED\)", self.dynamic)
        # A dynamic PIE names its loader and its libraries; a static PIE
        # neither, as it loads nothing.
        self.assertEqual(bool(interp), bool(needed), "a loader without libraries, or libraries without a loader")

    def test_relocations_are_read_only_once_resolved(self):
        self.assertTrue(re.search(r"\bGNU_RELRO\b", self.program_headers), "no RELRO segment")
        # BIND_NOW: every relocation resolved before main, so all of RELRO can
        # be made read-only, the GOT included.
        self.assertTrue(re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b", self.dynamic), "DT_FLAGS lacks BIND_NOW")
        self.assertTrue(re.search(r"\(FLAGS_1\)\s+(Flags:)?.*\bNOW\b", self.dynamic), "DT_FLAGS_1 lacks NOW")

    def test_stack_is_not_executable(self):
        # The alignment is hex (0x10), or a bare 0 from LLVM's linker.
        stack = re.search(r"^\s*GNU_STACK\s.*\s(R?W?E?)\s+(0x[0-9a-f]+|[0-9]+)$", self.program_headers, re.M)
        self.assertIsNotNone(stack, "no GNU_STACK header: the loader would make the stack executable")
        self.assertNotIn("E", stack.group(1))

    def test_own_functions_check_the_stack_canary(self):
        checked = {f.name.split(" [clone ")[0] for f in self.own if f.calls("__stack_chk_fail")}
        if not checked and self.machine.startswith("MIPS"):
            # MIPS code calls other units through the global offset table
            # (jalr t9): the disassembly names no such call's target.
            self.skipTest("the disassembly of " + self.machine + " names no call's target")
        self.assertTrue(checked, "no function of the program calls __stack_chk_fail")
        if not self.x86_64:
            return  # frame sizes are read from x86-64 code only
        # A function with an array on its stack is what -strong must cover.
        for f in self.own:
            if f.frame() > PAGE:
                self.assertIn(f.name.split(" [clone ")[0], checked, f.name + " has a large frame and no canary")

    def test_large_frames_are_allocated_page_by_page_and_probed(self):
        if not self.x86_64:
            self.skipTest("stack probes are read from x86-64 code only; " + self.machine + " is not")
        # No single step may lower the stack pointer past a whole guard page.
        for f in self.own:
            for size in f.allocations():
                self.assertLessEqual(size, PAGE, f"{f.name} lowers the stack by {size} bytes in one step")
        large = [f for f in self.own if f.frame() > PAGE]
        if not large:
            self.skipTest("no function of the program has a frame over a page: none needs probes")
        for f in large:
            self.assertGreaterEqual(f.probes() * PAGE, f.frame() - PAGE, f"{f.name}: frame {f.frame()}, probes {f.probes()}")

    def test_globally_visible_functions_begin_with_a_landing_pad(self):
        # An indirect call or jump may land only on a landing pad: endbr64 or
        # endbr32 on x86, bti c or paciasp (which is one too) on arm64.
        # Functions only ever called directly (local ones) need none.
        if self.x86:
            pads = {"endbr64" if self.x86_64 else "endbr32"}
        elif self.arm64:
            pads = {"bti c", "paciasp"}
        else:
            self.skipTest(self.machine + " has no landing pads for indirect branches")
        entries = [f for f in self.own if f.address in self.global_addresses]
        self.assertTrue(entries, "no global function of the program found")
        for f in entries:
            self.assertTrue(f.instructions and f.instructions[0] in pads, f"{f.name} starts with {f.instructions[:1]}")

    def test_return_addresses_are_signed_on_arm64(self):
        if not self.arm64:
            self.skipTest(self.machine + " has no pointer authentication")
        # A function that saves its return address signs it first and checks
        # it before it returns (one that never returns, as main, need not).
        signing = [f for f in self.own if "paciasp" in f.instructions]
        self.assertTrue(signing, "no function of the program signs its return address")
        for f in signing:
            if "ret" in f.instructions:
                self.assertIn("autiasp", f.instructions, f.name + " signs its return address and never checks it")

    def test_property_note_marks_what_the_machine_enforces(self):
        # The linker keeps a feature in the note only when every object
        # linked in has it, and the loader enforces only what the note says.
        # Debian 12's C library start files carry no marking on any
        # machine, so a program linked with them has no note; the landing
        # pads and signed returns are checked in the code instead.
        if self.x86:
            kind, wanted = "x86", ("IBT", "SHSTK")
        elif self.arm64:
            kind, wanted = "AArch64", ("BTI", "PAC")
        else:
            self.skipTest(self.machine + " has no features marked in a property note")
        feature = re.search(kind + r" feature: (.*)$", self.notes, re.M)
        if feature is None:
            self.skipTest("no " + kind + " property note: the C library's start files are not marked " + " and ".join(wanted))
        for name in wanted:
            self.assertIn(name, feature.group(1))


if __name__ == "__main__":
    unittest.main()
