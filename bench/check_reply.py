#!/usr/bin/env python3
"""Checks that zav_ctrl printed what a reply asks for, so that nothing is
timed that does not work.

    check_reply.py BODY OUTPUT [SIZE]

BODY is what the floor client printed for the reply (the body and a
newline), OUTPUT what zav_ctrl printed for it. The reply object's "result"
member (exact name first, then any case) must come out decoded when it is a
string, an unpaired surrogate as U+FFFD, not at all when it is null or
absent, and as its exact text otherwise.
With SIZE, the body must also be exactly that many bytes. Exits 1 with the
reason on stderr when any of it fails.
"""
import json
import re
import sys

BLANK = re.compile(r"[ \t\n\r]*")


def members(text):
    """The reply object's members as (name, raw value text) pairs."""
    decoder = json.JSONDecoder()
    at = BLANK.match(text, 0).end()
    if text[at] != "{":
        raise ValueError("the reply is not an object")
    at = BLANK.match(text, at + 1).end()
    found = []
    if text[at] == "}":
        return found, at + 1
    while True:
        name, at = decoder.raw_decode(text, at)
        at = BLANK.match(text, at).end()
        if text[at] != ":":
            raise ValueError("no ':' after a member name at %d" % at)
        at = BLANK.match(text, at + 1).end()
        _, end = decoder.raw_decode(text, at)
        found.append((name, text[at:end]))
        at = BLANK.match(text, end).end()
        if text[at] == "}":
            return found, at + 1
        if text[at] != ",":
            raise ValueError("no ',' or '}' after a member at %d" % at)
        at = BLANK.match(text, at + 1).end()


def wanted(text):
    """What zav_ctrl must print for the reply body text, without the newline."""
    # Python's decoder recurses once a level; the reader takes 10,000.
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 100000))
    pairs, end = members(text)
    if BLANK.match(text, end).end() != len(text):
        raise ValueError("bytes after the reply object")
    exact = [raw for name, raw in pairs if name == "result"]
    folded = [raw for name, raw in pairs if name.lower() == "result"]
    raw = (exact or folded or [""])[-1]
    if raw == "null":
        return b""
    if not raw.startswith('"'):
        return raw.encode("utf-8")
    decoded = json.loads(raw)
    return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in decoded).encode("utf-8")


def main():
    body = open(sys.argv[1], "rb").read()
    if not body.endswith(b"\n"):
        sys.exit("the floor printed no whole body")
    body = body[:-1]
    if len(sys.argv) > 3 and len(body) != int(sys.argv[3]):
        sys.exit("the body is %d bytes, not %s" % (len(body), sys.argv[3]))
    try:
        want = wanted(body.decode("utf-8"))
    except ValueError as e:
        sys.exit("the reply is not valid: %s" % e)
    got = open(sys.argv[2], "rb").read()
    want += b"\n" if want else b""
    if got != want:
        at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
        sys.exit("zav_ctrl printed %d bytes, %d wanted, the first difference at byte %d" % (len(got), len(want), at))


if __name__ == "__main__":
    main()
