#!/usr/bin/env python3
"""Writes the list-contents resource (type 240) of one dialog template.

Usage: gen_listcontents.py <listcontents.txt> <template id> <output.bin>

Each row is WORD control id, WORD message (0x0403, CB_ADDSTRING), DWORD length of the text
with its NUL, then the text in GBK with its NUL; a WORD 0 ends the resource.
"""
import struct
import sys

CB_ADDSTRING = 0x0403


def read_templates(path):
    templates = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                current = templates.setdefault(int(line[1:-1]), [])
                continue
            if current is None:
                sys.exit(f"{path}:{number}: item before any [template] line")
            control, _, text = line.partition(" ")
            if not control.isdigit() or not text:
                sys.exit(f"{path}:{number}: expected '<list id> <text>'")
            current.append((int(control), text))
    return templates


def encode(items):
    out = bytearray()
    for control, text in items:
        data = text.encode("gbk") + b"\0"
        out += struct.pack("<HHI", control, CB_ADDSTRING, len(data)) + data
    out += struct.pack("<H", 0)
    return bytes(out)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, template, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    templates = read_templates(source)
    if template not in templates:
        sys.exit(f"{source}: no lists for template {template}")
    with open(output, "wb") as f:
        f.write(encode(templates[template]))


if __name__ == "__main__":
    main()
