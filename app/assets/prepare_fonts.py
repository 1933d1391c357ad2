#!/usr/bin/python3
"""Turns the bundled web fonts into the TrueType files the program loads.

The font packages split each face by script. The program wants one "Cairo" face per weight
with its Arabic and Latin letters; Cairo also lacks some Kurdish letters (ڕ ڵ ێ ۆ ە and other
letters of the Arabic block), which are taken from Noto Sans Arabic into the same face. Arabic
letters join only with letters of the same font, so a fallback font would break the shaping of
Kurdish words; merged into one face they join as they should.
"""
import sys
from pathlib import Path

from fontTools import subset
from fontTools.merge import Merger
from fontTools.ttLib import TTFont

ARABIC_BLOCKS = (range(0x0600, 0x0700), range(0x0750, 0x0780))


def missing_letters(font_path, donor_path):
    have = TTFont(font_path).getBestCmap()
    donor = TTFont(donor_path).getBestCmap()
    return sorted(c for c in donor if c not in have and any(c in block for block in ARABIC_BLOCKS))


def subset_to(donor_path, unicodes, out_path):
    options = subset.Options()
    options.layout_features = ["*"]
    options.flavor = None
    options.notdef_outline = True
    font = TTFont(donor_path)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=unicodes)
    subsetter.subset(font)
    font.flavor = None
    font.save(out_path)


def save(font, out):
    font.flavor = None  # plain sfnt, not WOFF
    font.save(out)


def main(packages, out_dir):
    packages, out_dir = Path(packages), Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    cairo = packages / "cairo" / "files"
    noto = packages / "noto-sans-arabic" / "files"
    icons = packages / "material-icons" / "files"
    for weight, style in ((400, "Regular"), (700, "Bold")):
        arabic = cairo / f"cairo-arabic-{weight}-normal.woff"
        donor = noto / f"noto-sans-arabic-arabic-{weight}-normal.woff"
        extra = out_dir / f".kurdish-{weight}.ttf"
        subset_to(donor, missing_letters(arabic, donor), extra)
        merged = Merger().merge([str(arabic), str(cairo / f"cairo-latin-{weight}-normal.woff"), str(extra)])
        extra.unlink()
        save(merged, out_dir / f"Cairo-{style}.ttf")
    save(TTFont(icons / "material-icons-latin-400-normal.woff"), out_dir / "MaterialIcons-Regular.ttf")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
