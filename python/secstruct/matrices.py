"""Stand-in H-bond matrix files for sheetpair: the true bridges with noise."""

import os
import random

from secstruct.bridgefiles import true_pairs, write_pairs, sheetpair_readable


def write_hbm(name, bridges, out_dir, seed, noise=0.15, false_per_residues=20):
    """Writes NAME.hbm, the stand-in for a predicted H-bond matrix file, and NAME.pairs, its
    true strand pairs. The matrix holds 0.6 to 1.0 for residue pairs that DSSP finds bridged,
    0 to `noise` elsewhere, and one false positive (0.5 to 0.9) per `false_per_residues` beta
    residues. Returns False (and writes nothing) when sheetpair could not pair the chain: fewer
    than two strands."""
    eight = bridges.eight_state
    strands, pairs = true_pairs(bridges)
    if not sheetpair_readable(bridges):
        return False
    beta_positions = [k for k, state in enumerate(eight, 1) if state in "EB"]
    index = {k: i for i, k in enumerate(beta_positions)}
    m = len(beta_positions)
    rng = random.Random("%d:hbm:%s" % (seed, name))
    matrix = [[rng.uniform(0.0, noise) for _ in range(m)] for _ in range(m)]
    partners = bridges.partners
    bridged = set()
    for k, (p1, p2) in enumerate(partners, 1):
        for partner in (p1, p2):
            if partner and k in index and partner in index:
                bridged.add((index[k], index[partner]))
    for r, c in sorted(bridged):
        if r < c:
            value = rng.uniform(0.6, 1.0)
            matrix[r][c] = value
            matrix[c][r] = value
    candidates = [(r, c) for r in range(m) for c in range(r + 3, m) if (r, c) not in bridged]
    for r, c in rng.sample(candidates, min(len(candidates), 1 + m // false_per_residues)):
        value = rng.uniform(0.5, 0.9)
        matrix[r][c] = value
        matrix[c][r] = value
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, name + ".hbm"), "w") as f:
        f.write(name + "\n" + bridges.sequence + "\n" + eight + "\n")
        for column in (0, 1):
            values = [str(p[column]) for p in partners]
            for k in range(0, len(values), 25):
                f.write(" ".join(values[k:k + 25]) + "\n")
        for row in matrix:
            f.write(" ".join("%.2f" % v for v in row) + "\n")
    write_pairs(os.path.join(out_dir, name + ".pairs"), name, pairs)
    return True
