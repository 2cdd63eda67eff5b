#!/usr/bin/env python3
"""Makes the fonts a printed meeting is set in (ui/fonts/print-*.ttf) from the pages' own fonts.

WebKit prints a page to a PDF whose text is found again only through each embedded font's
character map: a glyph that no character maps to gives no text, and a font the page loaded from
WOFF2 is embedded as Type 3. The pages' Thai font draws a tone mark over an upper vowel, a mark
over ป ฝ ฟ and sara am with glyphs that no character maps to, so a PDF set in it loses those marks
when it is searched or copied. Nor can positioning alone place them: WebKit draws every glyph on
the baseline of its run and drops the vertical offsets that stack one mark above another.

So the Thai text is printed with five fonts, each the same drawings as plain TrueType without
substitutions, and each mapping the letters and marks to the form one kind of cluster needs.
WebKit sets a cluster (a letter with its marks) in the first font of the list that has every
character of it:

    print-W-thai             letters with tone marks, marks as usual
    print-W-thai-lower       + lower vowels: ญ ฐ ฎ ฏ without the descender that meets them
    print-W-thai-upper       + upper vowels and sara am: tone marks in their small raised form
    print-W-thai-tall        + ป ฝ ฟ: marks in the narrow form that clears their ascender
    print-W-thai-tall-upper  ป ฝ ฟ with upper vowels: narrow vowels, small tone marks

Each font's character map names the one form it draws, so every glyph reads back as its
character. Sara am, which shaping splits into nikhahit and sara aa, is drawn with two glyphs of
its own: a copy of nikhahit that maps to nothing and a copy of sara aa that sara am maps to, so
the pair reads back as sara am, in the order the text has it. The Latin part (print-W-latin) only
loses its substitutions (the fi ligature maps to no character).

A PDF reader finds words from where each glyph starts and the width the font gives it, so each
mark has its origin and width set for that (see place_marks): the text reads back with no space
inside a word, while the marks print where they did.

Not covered, as they are rare in Thai and stay legible: ฬ keeps its full height under a mark,
and ั with ็ or ๊ are not joined.

The families are renamed (a modified font under the Open Font License). Needs python3-fonttools,
python3-brotli and hb-shape (libharfbuzz-bin). Run from the checkout after the pages' fonts change:

    python3 tools/make_print_fonts.py
"""

import copy
import json
import subprocess
import sys
from pathlib import Path

from fontTools import subset
from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.ttLib import TTFont

FONTS = Path(__file__).resolve().parent.parent / "ui" / "fonts"
SOURCE = "IBMPlexSansThai-{weight}-{part}.woff2"
WEIGHTS = {400: "Regular", 700: "Bold"}
FAMILY = "Duvuzav Print Thai"

TALL = [0x0E1B, 0x0E1D, 0x0E1F]  # ป ฝ ฟ
DESCENDING = [0x0E0D, 0x0E0E, 0x0E0F, 0x0E10]  # ญ ฎ ฏ ฐ
UPPER = [0x0E31, 0x0E34, 0x0E35, 0x0E36, 0x0E37, 0x0E47, 0x0E4D, 0x0E33]  # upper vowels, maitaikhu, nikhahit, sara am
LOWER = [0x0E38, 0x0E39, 0x0E3A]  # lower vowels, phinthu
TONES = [0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, 0x0E4E]  # tone marks, thanthakhat, yamakkan
SARA_AM, SARA_AA, NIKHAHIT = 0x0E33, 0x0E32, 0x0E4D
# Per 1000 of the em: how far apart a mark starts from what follows it and from the mark it sits
# on (a PDF reader takes closer starts for the same text drawn twice), and how far past the start
# of what follows a mark may end (a space is a quarter of the em wide).
APART, REACH = 120, 170

# In the order of the font list. name: (what its family adds, the groups of characters it has
# beyond the letters, tone marks and the rest, the forms some of them take there).
THAI = {
    "thai": ("", [], []),
    "thai-lower": (" Lower", [LOWER], [(DESCENDING, (".less", ".short"))]),
    "thai-upper": (" Upper", [LOWER, UPPER], [(TONES, (".small",))]),
    "thai-tall": (" Tall", [LOWER, TALL], [(TONES, (".narrow",))]),
    "thai-tall-upper": (" Tall Upper", [LOWER, UPPER, TALL], [(UPPER, (".narrow",)), (TONES, (".small",))]),
}


def covers(name, code):
    """Whether the font `name` has the character."""
    groups = THAI[name][1]
    return all(code not in group or group in groups for group in (TALL, UPPER, LOWER))


def set_cmap(font, mapping):
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap = {code: glyph for code, glyph in mapping.items() if code <= 0xFFFF or table.format >= 12}


def add_copy(font, source, name):
    """Adds a copy of glyph `source` as the last glyph, with its place in the mark and base tables
    (appended, so that the tables' glyph lists stay in glyph order)."""
    order = font.getGlyphOrder() + [name]
    font.setGlyphOrder(order)
    glyphs = font["glyf"]
    glyphs.glyphs[name] = copy.deepcopy(glyphs[source])
    glyphs.glyphOrder = order
    font["hmtx"][name] = font["hmtx"][source]
    classes = font["GDEF"].table.GlyphClassDef.classDefs
    classes[name] = classes.get(source, 1)
    for lookup in font["GPOS"].table.LookupList.Lookup:
        for table in lookup.SubTable:
            for coverage, array, records in (
                ("MarkCoverage", "MarkArray", "MarkRecord"),
                ("BaseCoverage", "BaseArray", "BaseRecord"),
                ("Mark1Coverage", "Mark1Array", "MarkRecord"),
                ("Mark2Coverage", "Mark2Array", "Mark2Record"),
            ):
                listed = getattr(getattr(table, coverage, None), "glyphs", None)
                if listed is None or source not in listed:
                    continue
                entries = getattr(getattr(table, array), records)
                entries.append(copy.deepcopy(entries[listed.index(source)]))
                listed.append(name)


def clusters(name):
    """The letters with marks that WebKit sets in the font `name` (the first of the list that has
    every character of them). Not ฤ ฦ, which take no marks, nor ฬ, whose marks sit on its start."""
    letters = [code for code in range(0x0E01, 0x0E2F) if code not in (0x0E24, 0x0E26, 0x0E2C)]
    above, below, tones = [0x0E31, 0x0E34, 0x0E35, 0x0E36, 0x0E37], [0x0E38, 0x0E39], TONES[:5]
    found = []
    for letter in letters:
        found += [[letter, mark] for mark in above + below + tones + [0x0E47, 0x0E4D, 0x0E3A, SARA_AM]]
        found += [[letter, vowel, tone] for vowel in above + below for tone in tones]
        found += [[letter, tone, SARA_AM] for tone in tones]
    return [codes for codes in found if next(font for font in THAI if all(covers(font, code) for code in codes)) == name]


def shape(path, texts):
    """Each text as HarfBuzz (which WebKit shapes with) sets it in the font file: its glyphs, each
    with its name, advance and offset."""
    lines = "\n".join("".join(map(chr, codes)) for codes in texts)
    output = subprocess.run(
        ["hb-shape", "--output-format=json", "--no-clusters", str(path)], input=lines, capture_output=True, text=True, check=True
    ).stdout
    return [json.loads(line) for line in output.splitlines()]


def marks_in(path, name):
    """Where each mark starts in the clusters of the font `name`: how far before the end of its
    cluster, for every cluster it is in, and the pairs of marks stacked one on the other. The copy of
    nikhahit in sara am stands for no character, so it is left out."""
    starts, stacked = {}, []
    for glyphs in shape(path, clusters(name)):
        placed = [(glyph["g"], -glyph["dx"]) for glyph in glyphs if glyph["ax"] == 0 and glyph["g"] != "nikhahit.am"]
        for glyph, start in placed:
            starts.setdefault(glyph, []).append(start)
        stacked += [(first, start, second, second_start) for (first, start), (second, second_start) in zip(placed, placed[1:])]
    return starts, stacked


def place_marks(font, path, name):
    """Gives every mark an origin and a width that a PDF reader's word finding reads right, while the
    marks print where they did (drawing and anchors move with the origin, and shaping keeps a mark's
    advance at zero whatever its width).

    WebKit's PDF gives each glyph the position it is drawn at and the width of its font's advance. A
    reader (poppler, which the desktop's PDF viewers search and copy with) takes a character that starts
    within a tenth of the font size of the one before for the same text drawn twice and starts a new
    word there and after it, and puts a space between two words whose gap (from the end of one, its
    start plus its width, to the start of the next) is a few hundredths of the font size. A mark drawn
    with no width and its origin just before the end of its letter left such gaps: the letter after it
    started close to the mark, and the line's rounded advances then left a gap after that letter, so
    the text read "ฉั น" and "บุ ญ คุณ". So each mark starts at least a tenth and a bit before the end
    of its cluster, a mark stacked on another that much after the first, and each ends at or past the
    start of what follows, but not so far past that a space after it goes unread."""
    upm = font["head"].unitsPerEm
    apart, reach = APART * upm // 1000, REACH * upm // 1000
    starts, stacked = marks_in(path, name)
    seconds = {second for _, _, second, _ in stacked}
    if seconds & {first for first, _, _, _ in stacked}:
        sys.exit(f"{path}: a mark both carries and sits on another")
    shift = {glyph: apart - min(starts[glyph]) for glyph in seconds}
    for glyph in starts.keys() - seconds:
        below = [start + shift[second] + apart - first_start for first, first_start, second, start in stacked if first == glyph]
        shift[glyph] = max([apart - min(starts[glyph]), *below])
    glyphs = font["glyf"]
    for glyph_name in font.getGlyphOrder():
        glyph = glyphs[glyph_name]
        if glyph.isComposite():
            for component in glyph.components:
                component.x += shift.get(glyph_name, 0) - shift.get(component.glyphName, 0)
        elif glyph_name in shift and glyph.numberOfContours:
            glyph.coordinates.translate((shift[glyph_name], 0))
    for glyph_name in font.getGlyphOrder():
        glyphs[glyph_name].recalcBounds(glyphs)
    for glyph_name, moved in shift.items():
        width = max(starts[glyph_name]) + moved + upm // 100
        if width - min(starts[glyph_name]) - moved > reach:
            sys.exit(f"{path}: {glyph_name} starts too far apart on different letters to end near each of them")
        font["hmtx"][glyph_name] = (width, getattr(glyphs[glyph_name], "xMin", 0))
    for lookup in font["GPOS"].table.LookupList.Lookup:
        for table in lookup.SubTable:
            for coverage, array, records, anchors in (
                ("MarkCoverage", "MarkArray", "MarkRecord", "MarkAnchor"),
                ("Mark1Coverage", "Mark1Array", "MarkRecord", "MarkAnchor"),
                ("Mark2Coverage", "Mark2Array", "Mark2Record", "Mark2Anchor"),
            ):
                listed = getattr(getattr(table, coverage, None), "glyphs", None)
                if listed is None:
                    continue
                for glyph, record in zip(listed, getattr(getattr(table, array), records)):
                    if glyph in shift:
                        for anchor in getattr(record, anchors) if anchors == "Mark2Anchor" else [getattr(record, anchors)]:
                            if anchor is not None:
                                anchor.XCoordinate += shift[glyph]
    return starts, shift


SARA_AM_FEATURES = """
languagesystem DFLT dflt;
languagesystem thai dflt;
@ABOVE = [{above}];
lookup NIKHAHIT_OF_AM {{ sub {nikhahit} by {nikhahit_of_am}; }} NIKHAHIT_OF_AM;
lookup AA_OF_AM {{ sub {aa} by {aa_of_am}; }} AA_OF_AM;
feature ccmp {{
  sub {nikhahit}' lookup NIKHAHIT_OF_AM {aa}' lookup AA_OF_AM;
  sub {nikhahit}' lookup NIKHAHIT_OF_AM @ABOVE' {aa}' lookup AA_OF_AM;
  sub {nikhahit}' lookup NIKHAHIT_OF_AM @ABOVE' @ABOVE' {aa}' lookup AA_OF_AM;
}} ccmp;
"""


def sara_am(font, mapping):
    """Sara am reads back as itself: shaping splits it into nikhahit and sara aa (moving nikhahit
    before the tone marks), which become a copy of nikhahit that maps to nothing and a copy of
    sara aa that sara am maps to."""
    nikhahit, aa = mapping[NIKHAHIT], mapping[SARA_AA]
    nikhahit_of_am, aa_of_am = "nikhahit.am", "saraaa.am"
    add_copy(font, nikhahit, nikhahit_of_am)
    add_copy(font, aa, aa_of_am)
    mapping[SARA_AM] = aa_of_am
    above = sorted({mapping[code] for code in UPPER + TONES if code in mapping and code != SARA_AM} - {nikhahit})
    return SARA_AM_FEATURES.format(
        above=" ".join(above), nikhahit=nikhahit, nikhahit_of_am=nikhahit_of_am, aa=aa, aa_of_am=aa_of_am
    )


def thai(font, name):
    glyphs = set(font.getGlyphOrder())
    mapping = {code: glyph for code, glyph in font.getBestCmap().items() if covers(name, code)}
    for codes, suffixes in THAI[name][2]:
        for code in codes:
            form = next((mapping[code] + suffix for suffix in suffixes if code in mapping and mapping[code] + suffix in glyphs), None)
            if form:
                mapping[code] = form
    del font["GSUB"]
    features = sara_am(font, mapping) if SARA_AM in mapping else None
    set_cmap(font, mapping)
    if features:
        addOpenTypeFeaturesFromString(font, features, tables=["GSUB"])


def rename(font, family, weight):
    style = WEIGHTS[weight]
    postscript = family.replace(" ", "") + "-" + style
    names = {1: family, 2: style, 3: postscript, 4: f"{family} {style}", 6: postscript}
    table = font["name"]
    table.names = [record for record in table.names if record.nameID not in (*names, 10, 16, 17, 21, 22)]
    for name_id, text in names.items():
        table.setName(text, name_id, 3, 1, 0x409)
    table.setName("Modified for printing from IBM Plex Sans Thai", 10, 3, 1, 0x409)


def prune(font):
    """Keeps only the glyphs the character map and the substitutions reach."""
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.glyph_names = True
    options.hinting = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=font.getBestCmap().keys())
    subsetter.subset(font)


def make(weight, part, name):
    font = TTFont(FONTS / SOURCE.format(weight=weight, part=part), recalcTimestamp=False)
    font.flavor = None
    if part == "thai":
        thai(font, name)
        family = FAMILY + THAI[name][0]
    else:
        del font["GSUB"]
        family = FAMILY + " Latin"
    rename(font, family, weight)
    prune(font)
    target = FONTS / f"print-{weight}-{name}.ttf"
    font.save(target)
    if part == "thai":
        before, shift = place_marks(font, target, name)
        font.save(target)
        # The marks keep their places, each now starting where it was meant to.
        after, _ = marks_in(target, name)
        if any(after[glyph] != [start + shift[glyph] for start in starts] for glyph, starts in before.items()):
            sys.exit(f"{target}: shaping moved a mark")
    return target


def main():
    for weight in WEIGHTS:
        for name in THAI:
            print(make(weight, "thai", name).relative_to(FONTS.parent.parent))
        print(make(weight, "latin", "latin").relative_to(FONTS.parent.parent))
    return 0


if __name__ == "__main__":
    sys.exit(main())
