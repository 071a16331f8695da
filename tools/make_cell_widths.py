#!/usr/bin/env python3
"""Writes the table of how many cells a terminal gives a character, from Unicode's data files.

    python3 tools/make_cell_widths.py [--data /usr/share/unicode] [--check]

Reads EastAsianWidth.txt, HangulSyllableType.txt and extracted/DerivedGeneralCategory.txt
(Debian's unicode-data)
and writes src/console/cell_width_table.h: the characters that take no cell (combining
marks, and Hangul's medial vowels and final consonants, which join the syllable before
them), the format characters that show nothing, and those that take two cells (East Asian
wide and fullwidth ones), as sorted ranges. Everything else takes one. With --check it writes nothing and fails if the
file in the tree is not what it would write.
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = os.path.join(os.path.dirname(HERE), "src", "console", "cell_width_table.h")
LINE = re.compile(r"^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*(\w+)")

# Format characters that are shown: the soft hyphen, and the marks that stand before a
# number (Arabic number signs and their kin).
VISIBLE_FORMAT = {0x00AD, 0x0600, 0x0601, 0x0602, 0x0603, 0x0604, 0x0605, 0x06DD, 0x070F,
                  0x0890, 0x0891, 0x08E2, 0x110BD, 0x110CD}


def entries(path):
    """(first, last, value) for each data line of a Unicode property file."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            match = LINE.match(line)
            if match:
                first = int(match.group(1), 16)
                last = int(match.group(2), 16) if match.group(2) else first
                yield first, last, match.group(3)


def ranges(points):
    """Sorted code points as merged (first, last) ranges."""
    result = []
    for point in sorted(points):
        if result and result[-1][1] + 1 == point:
            result[-1][1] = point
        else:
            result.append([point, point])
    return result


def version(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    match = re.search(r"-(\d+\.\d+\.\d+)", first)
    return match.group(1) if match else "unknown"


def table(data):
    zero, wide, invisible = set(), set(), set()
    for first, last, category in entries(
            os.path.join(data, "extracted", "DerivedGeneralCategory.txt")):
        if category in ("Mn", "Me"):
            zero.update(range(first, last + 1))
        elif category == "Cf":
            invisible.update(p for p in range(first, last + 1) if p not in VISIBLE_FORMAT)
    # Hangul's vowel and trailing consonant jamo join the leading consonant's cell.
    for first, last, kind in entries(os.path.join(data, "HangulSyllableType.txt")):
        if kind in ("V", "T"):
            zero.update(range(first, last + 1))
    for first, last, width in entries(os.path.join(data, "EastAsianWidth.txt")):
        if width in ("W", "F"):
            wide.update(range(first, last + 1))
    wide -= zero | invisible
    unicode = version(os.path.join(data, "EastAsianWidth.txt"))

    def listed(name, points):
        rows = [f"    {{0x{a:04X}, 0x{b:04X}}}," for a, b in ranges(points)]
        return [f"inline constexpr CodePointRange {name}[] = {{"] + rows + ["};"]

    lines = [
        "// How many cells a terminal gives a character: the ranges that take none and those",
        "// that take two, and the invisible format characters; every other character takes one.",
        f"// Written by tools/make_cell_widths.py from Unicode {unicode}'s EastAsianWidth.txt,",
        "// HangulSyllableType.txt and DerivedGeneralCategory.txt; write it anew with that",
        "// script, not by hand.",
        "#pragma once",
        "",
        "namespace tarnwick::cell_widths {",
        "",
        "// clang-format off",
        "struct CodePointRange {",
        "    char32_t first;",
        "    char32_t last;",
        "};",
        "",
        "// Combining marks, and Hangul's joining vowels and consonants.",
    ] + listed("NoCell", zero) + [
        "",
        "// Format characters that show nothing (joiners, direction marks and overrides, the",
        "// byte order mark): invisible, and able to change how the text around them shows.",
    ] + listed("Invisible", invisible) + [
        "",
        "// East Asian wide and fullwidth characters.",
    ] + listed("TwoCells", wide) + [
        "// clang-format on",
        "",
        "} // namespace tarnwick::cell_widths",
    ]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default="/usr/share/unicode")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    text = table(args.data)
    if args.check:
        with open(TARGET, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit(f"{TARGET} is not what {sys.argv[0]} writes from {args.data}")
        print(f"{os.path.relpath(TARGET)} is what Unicode's data files give")
        return
    with open(TARGET, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
