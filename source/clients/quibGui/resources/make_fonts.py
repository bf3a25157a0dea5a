#!/usr/bin/env python3
"""Makes the interface's two faces from the free DejaVu Sans faces of the Debian package
fonts-dejavu-core: the family names are replaced (the faces' licence asks that modified copies
are renamed), the copyright, trademark and licence records are kept.

    make_fonts.py <output folder>
"""
import os
import sys

from fontTools.ttLib import TTFont

SOURCE_DIR = "/usr/share/fonts/truetype/dejavu"
# Name records kept from the source face: copyright, trademark, manufacturer, designer,
# description, vendor and designer addresses, licence and its address.
KEPT = {0, 7, 8, 9, 10, 11, 12, 13, 14}
FACES = [
    # source, output file, family, style, weight class
    ("DejaVuSans.ttf", "Velmarund Sans Text Regular.ttf", "Velmarund Sans Text", 400),
    ("DejaVuSans-Bold.ttf", "Velmarund Sans Text SemiBold.ttf", "Velmarund Sans Text SemiBold", 600),
]


def make_face(source, target, family, weight):
    font = TTFont(source)
    names = font["name"]
    names.names = [n for n in names.names if n.nameID in KEPT]
    postscript = family.replace(" ", "") + "-Regular"
    for name_id, text in ((1, family), (2, "Regular"), (3, "Velmarund: " + family),
                          (4, family), (5, "Version 1.0"), (6, postscript)):
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)
    os2 = font["OS/2"]
    os2.usWeightClass = weight
    # One face per family: the face is its family's regular one.
    os2.fsSelection = (os2.fsSelection & ~0x61) | 0x40
    font["head"].macStyle = 0
    # Deterministic output: keep the source's time stamps.
    font.recalcTimestamp = False
    font.save(target)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for source, target, family, weight in FACES:
        make_face(os.path.join(SOURCE_DIR, source), os.path.join(out, target), family, weight)


if __name__ == "__main__":
    main()
