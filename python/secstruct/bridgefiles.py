"""DSSP's bridge partners as the H-bond matrix predictor's targets (observed/NAME.bridges), the
true strand pairs beside them, and what sheetpair can read."""

from secstruct.tools import ToolError


def bridge_partners(chain):
    """For each position 1..L the two bridge partners as positions in the same chain (0 for
    none or for a partner in another chain)."""
    position = {r.number: k for k, r in enumerate(chain.residues, 1)}
    partners = []
    for residue in chain.residues:
        partners.append((position.get(residue.bp1, 0) if residue.bp1 else 0,
                         position.get(residue.bp2, 0) if residue.bp2 else 0))
    return partners


class Bridges:
    """A chain's observed secondary structure and bridges: the sequence, DSSP's eight-state
    string ("-" for no state), each position's two bridge partners (positions 1..L in the
    chain, 0 for none) and two bridge labels (lower case parallel, upper case anti-parallel,
    " " for none)."""

    def __init__(self, sequence, eight_state, partners, labels):
        self.sequence = sequence
        self.eight_state = eight_state
        self.partners = partners
        self.labels = labels


def bridges_of(chain):
    return Bridges(chain.sequence, chain.eight_state, bridge_partners(chain),
                   [r.labels for r in chain.residues])


BRIDGES_HEADER = ("# pos aa ss bp1 bp2 label1 label2: DSSP's eight-state letter (- none), the two "
                  "bridge partners (positions in this chain; 0 none or in another chain) and "
                  "their labels (lower case parallel, upper case anti-parallel, - none)\n")


def write_bridges(path, bridges):
    """observed/NAME.bridges: BRIDGES_HEADER, then one line per residue."""
    with open(path, "w") as f:
        f.write(BRIDGES_HEADER)
        for k, (letter, state, (p1, p2), labels) in enumerate(zip(
                bridges.sequence, bridges.eight_state, bridges.partners, bridges.labels), 1):
            marks = [c if c.strip() else "-" for c in labels.ljust(2)[:2]]
            f.write("%5d %s %s %d %d %s %s\n" % (k, letter, state, p1, p2, marks[0], marks[1]))


def read_bridges(path):
    """The Bridges of an observed/NAME.bridges file."""
    sequence, states, partners, labels = [], [], [], []
    with open(path) as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines[1:], 2):
        tokens = line.split()
        if not tokens:
            continue
        if len(tokens) != 7 or tokens[0] != str(len(sequence) + 1):
            raise ToolError("%s line %d: expected position, letter, state, two partners and "
                            "two labels" % (path, number))
        sequence.append(tokens[1])
        states.append(tokens[2])
        partners.append((int(tokens[3]), int(tokens[4])))
        labels.append("".join(" " if c == "-" else c for c in tokens[5:7]))
    return Bridges("".join(sequence), "".join(states), partners, labels)


def strands_of(eight_state):
    """Maximal runs of E and B letters: (first position, last position), 1-based."""
    strands = []
    start = None
    for k, state in enumerate(eight_state, 1):
        if state in "EB":
            if start is None:
                start = k
        elif start is not None:
            strands.append((start, k - 1))
            start = None
    if start is not None:
        strands.append((start, len(eight_state)))
    return strands


def true_pairs(bridges):
    """Strand pairs joined by at least one DSSP bridge, with their direction (2 parallel,
    1 anti-parallel, by the majority of the bridge labels), in strand order."""
    strands = strands_of(bridges.eight_state)
    strand_of = {}
    for s, (first, last) in enumerate(strands):
        for k in range(first, last + 1):
            strand_of[k] = s
    votes = {}
    for k, (partners, labels) in enumerate(zip(bridges.partners, bridges.labels), 1):
        for partner, label in zip(partners, labels):
            if not partner or k not in strand_of or partner not in strand_of:
                continue
            a, b = strand_of[k], strand_of[partner]
            if a == b:
                continue
            key = (min(a, b), max(a, b))
            parallel, anti = votes.get(key, (0, 0))
            if label.islower():
                parallel += 1
            else:
                anti += 1
            votes[key] = (parallel, anti)
    pairs = []
    for (a, b) in sorted(votes):
        parallel, anti = votes[(a, b)]
        pairs.append((strands[a], strands[b], 2 if parallel > anti else 1))
    return strands, pairs


def write_pairs(path, name, pairs):
    """NAME.pairs: the true strand pairs, one a line."""
    with open(path, "w") as f:
        f.write("# true strand pairs of %s from DSSP's bridge partners: first and last position "
                "of strand A, of strand B, direction (2 parallel, 1 anti-parallel)\n" % name)
        for (a1, a2), (b1, b2), direction in pairs:
            f.write("%d %d %d %d %d\n" % (a1, a2, b1, b2, direction))


def sheetpair_readable(bridges):
    """Whether sheetpair can pair the chain: two strands or more (it reads names and sequences
    of any length, docs/sheetpair.md)."""
    return len(strands_of(bridges.eight_state)) >= 2
