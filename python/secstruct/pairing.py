"""sheetpair's reports and the true strand pairs beside its matrix files, and how a predicted
pair is matched with a true one (workflows/pairing-check, workflows/hbm-jackknife)."""

import re

STRAND = r"\((\d+),(\d+),(\d+)\)"
PAIR = re.compile(r"\[" + STRAND + STRAND + r"\]")
DETAIL = re.compile(r"\[" + STRAND + "," + STRAND + r",[^,<]*,<(-?\d+),")


def read_true_pairs(path):
    """{(strand A, strand B): direction}, strands as (first, last), A the earlier one."""
    pairs = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            tokens = line.split("#", 1)[0].split()
            if not tokens:
                continue
            if len(tokens) not in (4, 5) or not all(re.fullmatch(r"\d+", t) for t in tokens):
                raise ValueError("%s, line %d: expected four positions and a direction, found %r"
                                 % (path, number, line.strip()))
            values = [int(t) for t in tokens]
            a, b = (values[0], values[1]), (values[2], values[3])
            pairs[tuple(sorted((a, b)))] = values[4] if len(values) == 5 else 0
    return pairs


def parse_report(text):
    """Strand count, predicted pairs {(strand A, strand B): direction} of a sheetpair report."""
    lines = text.split("\n")
    try:
        strands_line = lines[lines.index("the beta strand list: ") + 1]
        pair_line = lines[lines.index("the predicted pair list: ") + 1]
        detail_line = lines[lines.index(" the detail predicted pairs(direction,A-start,A-end,"
                                        "B-start,B-end(beta-residue index): ") + 1]
    except (ValueError, IndexError):
        raise ValueError("not a sheetpair report")
    strands = len(re.findall(STRAND, strands_line))
    directions = {}
    for match in DETAIL.finditer(detail_line):
        g = [int(x) for x in match.groups()]
        directions[tuple(sorted(((g[1], g[2]), (g[4], g[5]))))] = g[6]
    predicted = {}
    for match in PAIR.finditer(pair_line):
        g = [int(x) for x in match.groups()]
        key = tuple(sorted(((g[1], g[2]), (g[4], g[5]))))
        predicted[key] = directions.get(key, 0)
    return strands, predicted


def overlap_matches(predicted, truth):
    """{predicted pair: true pair} of the predicted pairs that are right under --match overlap."""
    strands = sorted({strand for pair in truth for strand in pair})

    def stands_for(strand):
        best, shared = None, 0
        for candidate in strands:
            n = min(strand[1], candidate[1]) - max(strand[0], candidate[0]) + 1
            if n > shared:
                best, shared = candidate, n
        return best

    found = {}
    taken = set()
    for pair in predicted:
        a, b = stands_for(pair[0]), stands_for(pair[1])
        if a is None or b is None or a == b:
            continue
        key = tuple(sorted((a, b)))
        if key in truth and key not in taken:
            taken.add(key)
            found[pair] = key
    return found


def ratio(part, whole):
    """A share with three decimals, "-" of nothing."""
    return "%.3f" % (part / whole) if whole else "-"
