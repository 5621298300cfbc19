#!/usr/bin/python3
"""Builds the client's UI font files from a freely licensed CJK font.

Writes fonts/Vurizorez-{Regular,Medium,SemiBold,Bold}.ttf into the output
folder: the Simplified Chinese face of Noto Sans CJK (Debian package
fonts-noto-cjk, SIL Open Font License 1.1), renamed to the family
"Orvane UI" with the weights 400, 500, 600 and 700. The package ships only
Regular and Bold outlines, so Medium is made from Regular and SemiBold from
Bold (the nearest weight). Only the naming tables change; the outlines and
layout tables are copied as they are. A SOURCE.txt beside the fonts records
the source package, its version and its licence.
"""

import argparse
import os
import subprocess
import sys

from fontTools.ttLib import TTFont

FAMILY = "Orvane UI"
PACKAGE = "fonts-noto-cjk"
SOURCE_DIR = "/usr/share/fonts/opentype/noto"
SOURCE_FACE = "Noto Sans CJK SC"
LICENCE = "SIL Open Font License, Version 1.1"
COPYRIGHT_FILE = "/usr/share/doc/fonts-noto-cjk/copyright"

# (file suffix, weight class, source collection)
WEIGHTS = [
    ("Regular", 400, "NotoSansCJK-Regular.ttc"),
    ("Medium", 500, "NotoSansCJK-Regular.ttc"),
    ("SemiBold", 600, "NotoSansCJK-Bold.ttc"),
    ("Bold", 700, "NotoSansCJK-Bold.ttc"),
]


def face_index(path):
    from fontTools.ttLib import TTCollection

    collection = TTCollection(path, lazy=True)
    for index, font in enumerate(collection.fonts):
        if font["name"].getDebugName(1) == SOURCE_FACE:
            return index
    raise SystemExit(f"{path}: no face named {SOURCE_FACE!r}")


def rename(font, style, weight):
    name = font["name"]
    full = f"{FAMILY} {style}"
    postscript = f"OrvaneUI-{style}"
    # Regular and Bold are the style-linked pair of the family; Medium and
    # SemiBold keep the family name and carry their weight in the OS/2 table.
    subfamily = "Bold" if weight == 700 else "Regular"
    for record in list(name.names):
        if record.nameID in (1, 2, 3, 4, 6, 16, 17, 18, 21, 22):
            name.removeNames(nameID=record.nameID)
    values = {
        1: FAMILY,
        2: subfamily,
        3: f"{postscript};generated from {PACKAGE}",
        4: full,
        6: postscript,
        16: FAMILY,
        17: style,
    }
    for name_id, text in values.items():
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)

    os2 = font["OS/2"]
    os2.usWeightClass = weight
    bold = weight == 700
    # fsSelection: bit 0 italic, bit 5 bold, bit 6 regular.
    os2.fsSelection = (os2.fsSelection & ~((1 << 5) | (1 << 6) | 1)) | ((1 << 5) if bold else (1 << 6))
    head = font["head"]
    head.macStyle = (head.macStyle & ~0x3) | (0x1 if bold else 0)


def package_version():
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", PACKAGE],
                             capture_output=True, text=True, check=True)
        return out.stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out-dir", required=True, help="folder that receives fonts/")
    args = parser.parse_args()

    fonts_dir = os.path.join(args.out_dir, "fonts")
    os.makedirs(fonts_dir, exist_ok=True)
    indices = {}
    for style, weight, collection in WEIGHTS:
        source = os.path.join(SOURCE_DIR, collection)
        if not os.path.isfile(source):
            raise SystemExit(f"missing {source}: install the Debian package {PACKAGE}")
        if source not in indices:
            indices[source] = face_index(source)
        font = TTFont(source, fontNumber=indices[source], lazy=True)
        rename(font, style, weight)
        target = os.path.join(fonts_dir, f"Vurizorez-{style}.ttf")
        partial = target + ".part"
        font.save(partial)
        os.replace(partial, target)

    with open(os.path.join(fonts_dir, "SOURCE.txt"), "w", encoding="utf-8") as out:
        out.write(f"The {FAMILY} font files are generated from the face \"{SOURCE_FACE}\"\n")
        out.write(f"of the Debian package {PACKAGE} {package_version()}.\n")
        out.write(f"Licence: {LICENCE}; see {COPYRIGHT_FILE}.\n")
        out.write("Medium is made from the Regular outlines and SemiBold from the Bold ones.\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
