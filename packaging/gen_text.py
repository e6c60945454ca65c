#!/usr/bin/env python3
"""Writes a shipped text file for Windows: UTF-8 source in, CR LF line ends and the encoding
Notepad shows right out (UTF-8 with BOM, or GBK), with @NAME@ replaced by the values given.

Usage: gen_text.py <in> <out> utf-8-sig|gbk [NAME=value | NAME@=file ...]
(NAME@=file takes the value from that UTF-8 file.)
"""
import sys


def main():
    source, target, encoding = sys.argv[1:4]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    for pair in sys.argv[4:]:
        name, value = pair.split("=", 1)
        if name.endswith("@"):
            name = name[:-1]
            with open(value, encoding="utf-8") as f:
                value = f.read()
        text = text.replace("@%s@" % name, value)
    if "@" in text.replace("@@", ""):
        unknown = [w for w in text.split("@")[1::2] if w.isupper()]
        if unknown:
            sys.exit("gen_text.py: %s: no value for @%s@" % (source, unknown[0]))
    text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    with open(target, "wb") as f:
        f.write(text.encode(encoding))


if __name__ == "__main__":
    main()
