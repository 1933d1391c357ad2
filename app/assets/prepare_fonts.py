#!/usr/bin/python3
"""Turns the bundled web fonts into the TrueType files the program loads.

The font packages split each face by script; the program wants one "Cairo" face per weight with
both its Arabic and Latin letters, so the subsets are merged. Cairo has no glyphs for some
Kurdish letters (ڕ ڵ ێ ۆ ە), which come from Noto Sans Arabic as the fallback face.
"""
import sys
from pathlib import Path

from fontTools.merge import Merger
from fontTools.ttLib import TTFont


def merged(paths, out):
    if len(paths) == 1:
        font = TTFont(paths[0])
    else:
        font = Merger().merge([str(p) for p in paths])
    font.flavor = None  # plain sfnt, not WOFF
    font.save(out)


def main(packages, out_dir):
    packages, out_dir = Path(packages), Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    cairo = packages / "cairo" / "files"
    noto = packages / "noto-sans-arabic" / "files"
    icons = packages / "material-icons" / "files"
    for weight, style in ((400, "Regular"), (700, "Bold")):
        merged([cairo / f"cairo-arabic-{weight}-normal.woff", cairo / f"cairo-latin-{weight}-normal.woff"],
               out_dir / f"Cairo-{style}.ttf")
        merged([noto / f"noto-sans-arabic-arabic-{weight}-normal.woff"], out_dir / f"NotoSansArabic-{style}.ttf")
    merged([icons / "material-icons-latin-400-normal.woff"], out_dir / "MaterialIcons-Regular.ttf")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
