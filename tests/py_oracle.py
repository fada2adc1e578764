"""The interpreter's answers for the text-rule tests, so that they compare with the real thing.

    py_oracle.py MODE INPUT OUTPUT

INPUT holds one case a line as hexadecimal bytes; OUTPUT gets one answer a line, also as
hexadecimal bytes of UTF-8 (lone surrogates in their 3-byte form). Modes:
  classes   (INPUT ignored) one byte per code point 0..0x10FFFF: bit 4 str.isspace(), bit 5
            re's \\d, bits 0-3 unicodedata.decimal() + 1 (0 for none)
  int       int(text) as str, or ERR
  strip     text.strip()
  repr      repr(float) of 8 little-endian bytes
  utf8      empty when bytes.decode('utf-8') succeeds, else the error's text
  json      ERR and the error's text, or OK, str(value), a line feed and str([value])
"""
import json
import re
import struct
import sys
import unicodedata


def text(b):
    return b.decode("utf-8", "surrogatepass")


def out(s):
    return s.encode("utf-8", "surrogatepass")


def classes():
    digit = re.compile(r"\d")
    table = bytearray(0x110000)
    for c in range(0x110000):
        ch = chr(c)
        table[c] = (unicodedata.decimal(ch, -1) + 1) | (ch.isspace() << 4) | (bool(digit.match(ch)) << 5)
    return bytes(table)


def as_int(b):
    try:
        return out(str(int(text(b))))
    except ValueError:
        return b"ERR"


def as_json(b):
    try:
        v = json.loads(b.decode("utf-8"))
    except (ValueError, RecursionError) as e:  # JSONDecodeError and UnicodeDecodeError are ValueErrors
        return out("ERR " + str(e))
    return out("OK " + str(v) + "\n" + str([v]))


def utf8(b):
    try:
        b.decode("utf-8")
        return b""
    except UnicodeDecodeError as e:
        return out(str(e))


MODES = {
    "int": as_int,
    "strip": lambda b: out(text(b).strip()),
    "repr": lambda b: out(repr(struct.unpack("<d", b)[0])),
    "utf8": utf8,
    "json": as_json,
}


def main():
    mode, source, target = sys.argv[1:4]
    if mode == "classes":
        with open(target, "wb") as f:
            f.write(classes())
        return
    with open(source, "r", encoding="ascii") as f:
        cases = [bytes.fromhex(line.strip()) for line in f]
    with open(target, "w", encoding="ascii") as f:
        for case in cases:
            f.write(MODES[mode](case).hex() + "\n")


if __name__ == "__main__":
    main()
