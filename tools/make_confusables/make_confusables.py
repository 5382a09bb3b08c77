#!/usr/bin/env python3
"""Writes the table of Unicode's confusable characters (UTS #39, confusables.txt) as a C++ header.

For every code point that normalisation form D leaves as it is and whose skeleton differs from it,
the header holds that skeleton: the prototype it is mapped to, as ICU's uspoof_getSkeleton gives
it. ICU carries confusables.txt compiled in, so the table follows the ICU (and Unicode) version of
the machine that builds; it is made at build time, never edited by hand.

Usage: make_confusables.py OUTPUT_HEADER
"""
import sys

try:
    import icu
except ImportError:
    sys.exit("make_confusables.py: ICU's Python binding is missing (Debian: python3-icu; "
             "scripts/deps.sh installs it)")


def main():
    out_path = sys.argv[1]
    checker = icu.SpoofChecker()
    nfd = icu.Normalizer2.getNFDInstance()
    entries = []  # (code point, prototype as code points)
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        ch = chr(cp)
        if nfd.normalize(ch) != ch:
            continue
        skeleton = checker.getSkeleton(0, ch)
        if skeleton != ch:
            entries.append((cp, [ord(c) for c in skeleton]))

    pool = []
    lines = []
    for cp, proto in entries:
        lines.append("    {0x%x, %d, %d}," % (cp, len(pool), len(proto)))
        pool.extend(proto)
    with open(out_path, "w", encoding="ascii") as out:
        out.write("// Generated at build time by tools/make_confusables/make_confusables.py from ICU %s\n"
                  "// (Unicode %s). Do not edit.\n" % (icu.ICU_VERSION, icu.UNICODE_VERSION))
        out.write("#pragma once\n#include <cstdint>\n\nnamespace orv::report::confusables {\n\n")
        out.write("struct Entry {\n    char32_t from;\n    std::uint32_t offset;  // into kPrototypes\n"
                  "    std::uint32_t length;\n};\n\n")
        out.write("// By code point.\ninline constexpr Entry kEntries[] = {\n")
        out.write("\n".join(lines))
        out.write("\n};\n\ninline constexpr char32_t kPrototypes[] = {\n")
        for i in range(0, len(pool), 12):
            out.write("    " + " ".join("0x%x," % c for c in pool[i:i + 12]) + "\n")
        out.write("};\n\n}  // namespace orv::report::confusables\n")


if __name__ == "__main__":
    main()
