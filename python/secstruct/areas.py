"""The maximum accessible surface area of a residue letter, in square angstroms, from the one
table of them (common/residue_areas.tsv, which the programs build in): a relative surface area is
an area over the residue's maximum."""

from secstruct import programs


def _read_table(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                letter, area = line.split("\t")
                table[letter] = float(area)
    return table


# {letter: maximum area} of the 20 standard letters, in the table's order.
MAXIMUM_AREA = _read_table(programs.data("common/residue_areas.tsv"))
# The area of any other character: the mean of the 20 (summed in the table's order).
_MEAN = sum(MAXIMUM_AREA.values()) / len(MAXIMUM_AREA)


def maximum_area(letter):
    """The maximum area of a residue letter: its table entry; B takes D's, Z takes E's, any other
    character the mean of the table's entries."""
    letter = {"B": "D", "Z": "E"}.get(letter, letter)
    return MAXIMUM_AREA.get(letter, _MEAN)
