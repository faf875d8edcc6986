#!/usr/bin/env python3
"""Writes the Unicode property table that extract/unicode_props.h reads.

From the Unicode Character Database as Debian's unicode-data package
installs it (UnicodeData.txt, Scripts.txt, HangulSyllableType.txt,
PropertyValueAliases.txt, Unihan_OtherMappings.txt.bz2), it writes
unicode_table.h (the enums, the stage widths, the arrays' declarations) and
unicode_table.cpp (the arrays). The same data gives the same bytes.

Per code point the table holds the general category and the script, in one
16-bit value reached through four stages; the "common" bit, which breaks up
the dedup of the value's blocks wherever Han is, has its own three stages of
64-bit words. Blocks of each stage are stored once and may overlap: a stage
holds offsets, not block numbers.

usage: make_table.py [--ucd DIR] [--out DIR]
  --ucd DIR  the database (default /usr/share/unicode)
  --out DIR  where the two files go (default: beside this script)
"""

import argparse
import bz2
import os
import re
import sys

max_cp = 0x10FFFF

# Cn first, so that a zero value is an unassigned code point of no script.
gc_names = ["Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No",
            "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So",
            "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co"]
gc_bits = 5

# Leaf first: how many bits of the code point each stage takes. Measured
# smallest for these data among the widths of 2 to 7 bits a stage.
value_stage_bits = (2, 3, 5)
common_stage_bits = (3, 4)

# The everyday Han: the first levels, of the most frequent ideographs, of
# the national standards that text in China, Japan and Taiwan is written
# in: GB 2312's rows 16 to 55, JIS X 0208's rows 16 to 47 and Big5's
# A440 to C67E. Random units make runs of the rarer ones everywhere.
han_levels = {"kGB0": (0, 5599), "kJis0": (0, 4799), "kBigFive": (0xA440, 0xC67E)}
han_bases = {"kGB0": 10, "kJis0": 10, "kBigFive": 16}


def fail(msg):
    sys.exit("make_table.py: " + msg)


def data_lines(path):
    """The lines of a UCD file, comments and blanks dropped, fields split."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [x.strip() for x in line.split(";")]


def cp_range(text):
    first, _, last = text.partition("..")
    return int(first, 16), int(last or first, 16)


def file_version(path):
    with open(path, encoding="utf-8") as f:
        m = re.match(r"# \S+-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not m:
        fail(path + ": no version on its first line")
    return m.group(1)


def read_categories(ucd):
    gc = ["Cn"] * (max_cp + 1)
    first = None
    for f in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp = int(f[0], 16)
        if f[1].endswith(", First>"):
            first = cp
            continue
        start = first if f[1].endswith(", Last>") else cp
        for c in range(start, cp + 1):
            gc[c] = f[2]
    # The derived file says the same in ranges: a misread range shows here.
    derived = ["Cn"] * (max_cp + 1)
    for f in data_lines(os.path.join(ucd, "extracted", "DerivedGeneralCategory.txt")):
        first, last = cp_range(f[0])
        derived[first:last + 1] = [f[1]] * (last - first + 1)
    if gc != derived:
        c = next(i for i in range(max_cp + 1) if gc[i] != derived[i])
        fail("UnicodeData.txt and DerivedGeneralCategory.txt differ at U+%04X" % c)
    return gc


def read_scripts(ucd):
    codes = {}
    for f in data_lines(os.path.join(ucd, "PropertyValueAliases.txt")):
        if f[0] == "sc":
            codes[f[2]] = f[1]
    sc = ["Zzzz"] * (max_cp + 1)
    for f in data_lines(os.path.join(ucd, "Scripts.txt")):
        first, last = cp_range(f[0])
        sc[first:last + 1] = [codes[f[1]]] * (last - first + 1)
    rest = sorted(set(sc) - {"Zzzz", "Zyyy", "Zinh"})
    return sc, ["Zzzz", "Zyyy", "Zinh"] + rest


def read_common(ucd, gc, sc):
    common = [0] * (max_cp + 1)
    # The 2350 syllables of KS X 1001, which no file of the database lists:
    # those that its EUC form writes in two bytes.
    for f in data_lines(os.path.join(ucd, "HangulSyllableType.txt")):
        if f[1] in ("LV", "LVT"):
            first, last = cp_range(f[0])
            for c in range(first, last + 1):
                common[c] = len(chr(c).encode("euc_kr")) == 2
    path = os.path.join(ucd, "Unihan_OtherMappings.txt.bz2")
    with bz2.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            if not line.startswith("U+"):
                continue
            cp, field, value = line.rstrip("\n").split("\t")
            if field in han_levels:
                lo, hi = han_levels[field]
                if lo <= int(value, han_bases[field]) <= hi:
                    common[int(cp[2:], 16)] = 1
    for c in range(max_cp + 1):
        if common[c] and (sc[c] not in ("Hani", "Hang") or gc[c] != "Lo"):
            fail("U+%04X is marked common but is no Han or Hangul letter" % c)
    return common


def width(n):
    """The unsigned type of the fewest bytes that holds 0 .. n - 1."""
    return (1, "uint8_t") if n <= 0x100 else (2, "uint16_t") if n <= 0x10000 else fail(
        "a stage too large for 16-bit offsets")


def pack(blocks):
    """Lays out the distinct blocks, all of one length, in one array: each at
    the first place that already holds it, else overlapping the array's tail
    as far as it can."""
    arr, offs, windows = [], {}, {}
    n = len(blocks[0])
    for blk in blocks:
        if blk in offs:
            continue
        at = windows.get(blk)
        if at is None:
            k = min(n - 1, len(arr))
            while k and tuple(arr[len(arr) - k:]) != blk[:k]:
                k -= 1
            at = len(arr) - k
            arr.extend(blk[k:])
            for o in range(max(0, at - n + 1), len(arr) - n + 1):
                windows.setdefault(tuple(arr[o:o + n]), o)
        offs[blk] = at
    return arr, [offs[b] for b in blocks]


def stages(values, bits):
    """The stages of a table, top first: each a list of entries."""
    out, cur = [], values
    for b in bits:
        arr, cur = pack([tuple(cur[i:i + (1 << b)]) for i in range(0, len(cur), 1 << b)])
        out.append(arr)
    out.append(cur)
    return out[::-1]


def c_array(decl, items, per_line):
    lines = [decl + " = {"]
    for i in range(0, len(items), per_line):
        lines.append("    " + ", ".join(items[i:i + per_line]) + ",")
    return lines + ["};", ""]


def main():
    ap = argparse.ArgumentParser(description="Writes the Unicode property table.")
    ap.add_argument("--ucd", default="/usr/share/unicode")
    ap.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)))
    args = ap.parse_args()

    versions = {file_version(os.path.join(args.ucd, n))
                for n in ("Scripts.txt", "HangulSyllableType.txt", "PropertyValueAliases.txt",
                          os.path.join("extracted", "DerivedGeneralCategory.txt"))}
    if len(versions) != 1:
        fail("the files are of several versions: " + ", ".join(sorted(versions)))
    version = versions.pop()

    gc = read_categories(args.ucd)
    sc, scripts = read_scripts(args.ucd)
    common = read_common(args.ucd, gc, sc)
    if len(scripts) > 1 << (16 - gc_bits):
        fail("too many scripts for the value's bits")

    gc_index = {g: i for i, g in enumerate(gc_names)}
    sc_index = {s: i for i, s in enumerate(scripts)}
    values = [gc_index[g] | sc_index[s] << gc_bits for g, s in zip(gc, sc)]
    words = [sum(common[c + j] << j for j in range(64)) for c in range(0, max_cp + 1, 64)]

    value_stages = stages(values, value_stage_bits)
    common_stages = stages(words, common_stage_bits)

    head = [
        "// clang-format off",
        "// Generated by extract/unicode/make_table.py; do not edit.",
        "// The Unicode %s property table: the general category and the script of" % version,
        "// every code point, and which Han and Hangul syllables are everyday ones.",
    ]
    counts = {"Han": sum(common[c] for c in range(max_cp + 1) if sc[c] == "Hani"),
              "Hangul": sum(common[c] for c in range(max_cp + 1) if sc[c] == "Hang")}

    h = head + [
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        'constexpr const char* uc_version = "%s";' % version,
        "",
        "enum uc_gc : uint8_t {",
    ]
    h += ["    gc_%s," % g for g in gc_names]
    h += ["};", "constexpr int uc_gc_count = %d;" % len(gc_names), "",
          "// Scripts by their ISO 15924 codes: Zzzz Unknown, Zyyy Common, Zinh Inherited.",
          "enum uc_sc : uint8_t {"]
    h += ["    sc_%s," % s for s in scripts]
    h += ["};", "constexpr int uc_sc_count = %d;" % len(scripts), "",
          "// A value: the category in its low bits, the script above.",
          "constexpr int uc_gc_bits = %d;" % gc_bits, ""]
    h += ["// Bits of the code point that each stage below the top takes, leaf first.",
          "constexpr int uc_value_bits0 = %d;" % value_stage_bits[0],
          "constexpr int uc_value_bits1 = %d;" % value_stage_bits[1],
          "constexpr int uc_value_bits2 = %d;" % value_stage_bits[2],
          "constexpr int uc_common_bits0 = %d;" % common_stage_bits[0],
          "constexpr int uc_common_bits1 = %d;" % common_stage_bits[1],
          "",
          "// Marked common: %d Han (the first levels of GB 2312, JIS X 0208 and Big5)"
          % counts["Han"],
          "// and %d Hangul syllables (KS X 1001's)." % counts["Hangul"], ""]
    cpp = head + ['#include "unicode_table.h"', ""]
    total = 0

    # A stage holds offsets into the one below it, so the length of that
    # one sets its type; the leaves hold the values and the words.
    def emit(name, st, below, leaf_type):
        nonlocal total
        size, ctype = width(len(below)) if below is not None else leaf_type
        decl = "const %s %s[%d]" % (ctype, name, len(st))
        h.append("extern " + decl + ";")
        fmt, per_line = ("0x%016XULL", 4) if size == 8 else ("%d", 16)
        cpp.extend(c_array(decl, [fmt % v for v in st], per_line))
        total += size * len(st)

    names = ["uc_value_top", "uc_value_mid2", "uc_value_mid1", "uc_value_leaf"]
    for i, st in enumerate(value_stages):
        below = value_stages[i + 1] if i + 1 < len(value_stages) else None
        emit(names[i], st, below, (2, "uint16_t"))
    names = ["uc_common_top", "uc_common_mid", "uc_common_leaf"]
    for i, st in enumerate(common_stages):
        below = common_stages[i + 1] if i + 1 < len(common_stages) else None
        emit(names[i], st, below, (8, "uint64_t"))
    decl = "const char uc_sc_codes[%d][5]" % len(scripts)
    h.append("extern " + decl + ";")
    cpp.extend(c_array(decl, ['"%s"' % s for s in scripts], 10))
    total += 5 * len(scripts)
    h += ["", "// The arrays above take %d bytes." % total]

    for name, lines in (("unicode_table.h", h), ("unicode_table.cpp", cpp)):
        with open(os.path.join(args.out, name), "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(lines).rstrip("\n") + "\n")


if __name__ == "__main__":
    main()
