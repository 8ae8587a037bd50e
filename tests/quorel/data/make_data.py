#!/usr/bin/env python3
"""Writes the small made-up protein set used by the trainer's tests.

Run from anywhere: python3 make_data.py. It rewrites dssp_data/, new_prf/, uprout/ and
proteins.list next to this script; the output depends only on the fixed seed below.
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
LETTERS = "ARNDCQEGHILKMFPSTWYV"
MAXASA = dict(zip("RKDENQHYWSTGPAMCFLVI",
                  [271, 257, 183, 286, 188, 215, 238, 250, 260, 181,
                   192, 136, 170, 169, 236, 139, 221, 221, 171, 210]))
HELIX_FAVOURED = "AELMQKRH"
STRAND_FAVOURED = "VIYFWTC"


def segments(rng, length):
    """Class letters of a chain: alternating coil, helix and strand segments."""
    classes = []
    while len(classes) < length:
        kind = rng.choice("HHECC")
        size = {"H": rng.randint(6, 14), "E": rng.randint(4, 8), "C": rng.randint(2, 6)}[kind]
        classes.extend(kind * size)
    return classes[:length]


def residue(rng, ss):
    pool = {"H": HELIX_FAVOURED, "E": STRAND_FAVOURED, "C": LETTERS}[ss]
    return rng.choice(pool) if rng.random() < 0.6 else rng.choice(LETTERS)


def angles(rng, ss):
    if ss == "H":
        return rng.gauss(-63, 8), rng.gauss(-42, 8)
    if ss == "E":
        return rng.gauss(-120, 15), rng.gauss(130, 15)
    return rng.uniform(-180, 180), rng.uniform(-180, 180)


def main():
    rng = random.Random(20240917)
    names = ["q%03d%s" % (i + 101, "ABCD"[i % 4]) for i in range(12)]
    for sub in ("dssp_data", "new_prf", "uprout"):
        os.makedirs(os.path.join(HERE, sub), exist_ok=True)
    for name in names:
        length = rng.randint(30, 80)
        classes = segments(rng, length)
        letters = [residue(rng, ss) for ss in classes]
        with open(os.path.join(HERE, "dssp_data", name), "w") as f:
            for k, (aa, ss) in enumerate(zip(letters, classes), 1):
                f.write("%4d %s %s %s\n" % (k, aa, name[-1], ss))
        with open(os.path.join(HERE, "new_prf", name + ".mat"), "w") as f:
            f.write("# profile of %s\n" % name)
            f.write("# %d residues\n" % length)
            f.write("      " + "  ".join(LETTERS) + "\n")
            for k, aa in enumerate(letters, 1):
                values = [rng.randint(-5, 2) for _ in LETTERS]
                values[LETTERS.index(aa)] = rng.randint(4, 9)
                f.write("%4d %s %s\n" % (k, aa, " ".join("%2d" % v for v in values)))
        with open(os.path.join(HERE, "uprout", name + ".uprout"), "w") as f:
            f.write("# index aa ss phi psi p3 p4 p5 p6 p7 asa\n")
            for k, (aa, ss) in enumerate(zip(letters, classes), 1):
                phi, psi = angles(rng, ss)
                guess = ss if rng.random() < 0.7 else rng.choice("HEC")
                probabilities = [rng.random() for _ in range(5)]
                asa = rng.uniform(0.0, 1.0) * MAXASA[aa]
                f.write("%4d %s %s %8.2f %8.2f %s %7.2f\n" % (
                    k, aa, guess, phi, psi, " ".join("%5.3f" % p for p in probabilities), asa))
    with open(os.path.join(HERE, "proteins.list"), "w") as f:
        for name in names:
            f.write(name + "\n")


if __name__ == "__main__":
    main()
