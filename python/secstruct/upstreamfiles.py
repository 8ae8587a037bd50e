"""The upstream files (observed/NAME.uprout, uprout/NAME.uprout): their lines, the observed
values, the old noisy stand-in and the constant baseline."""

import random

from secstruct import areas


# Maximum accessible surface area per residue letter, the trainer's own table, in square
# angstroms (secstruct.areas); the surface noise is a share of it.
MAXASA = areas.MAXIMUM_AREA


def wrap_angle(value):
    """An angle in degrees folded into [-180, 180)."""
    return (value + 180.0) % 360.0 - 180.0


# DSSP's mark of an undefined angle (chain ends and breaks); the observed files keep it, and
# the upstream model's training leaves such angles out.
UNDEFINED_ANGLE = 360.0


def upstream_line(position, letter, phi, psi, asa):
    """One residue line of an upstream file: position, letter, "-", the two angles, five unused
    zeros and the accessible surface area."""
    return "%5d %s - %8.2f %8.2f 0 0 0 0 0 %8.2f\n" % (position, letter, phi, psi, asa)


def read_upstream(path):
    """The residue lines of an upstream file (after its header line): a list of (letter, phi,
    psi, asa)."""
    rows = []
    with open(path) as f:
        lines = f.read().splitlines()
    for line in lines[1:]:
        tokens = line.split()
        if not tokens:
            continue
        rows.append((tokens[1], float(tokens[3]), float(tokens[4]), float(tokens[10])))
    return rows


def noisy_angle(rng, value, sd):
    # Where DSSP leaves an angle undefined a predictor would still give a value: the
    # extended 180 with the same noise.
    base = 180.0 if value >= UNDEFINED_ANGLE else value
    return wrap_angle(base + rng.gauss(0.0, sd))


def noisy_upstream(name, observed, angle_sd, asa_share, seed):
    """The old stand-in for an upstream predictor, kept for comparison: the observed values
    (a list of (letter, phi, psi, asa)) with Gaussian noise, angles sd `angle_sd` degrees,
    surface sd `asa_share` x the residue's maximum, never below 0. The noise of a chain depends
    only on the seed and the chain's name."""
    rng = random.Random("%d:upstream:%s" % (seed, name))
    rows = []
    for letter, phi, psi, asa in observed:
        noisy_phi = noisy_angle(rng, phi, angle_sd)
        noisy_psi = noisy_angle(rng, psi, angle_sd)
        maximum = areas.maximum_area(letter)
        rows.append((letter, noisy_phi, noisy_psi,
                     max(0.0, asa + rng.gauss(0.0, asa_share * maximum))))
    return rows


NOISY_HEADER = ("# pos aa - phi psi (5 unused) asa: observed DSSP values plus Gaussian noise "
                "(angles sd %g deg, asa sd %g x maximum), not predictions\n")


OBSERVED_HEADER = ("# pos aa - phi psi (5 unused) asa: observed DSSP values "
                   "(undefined angle: 360)\n")


def write_upstream(path, header, rows):
    with open(path, "w") as f:
        f.write(header)
        for k, (letter, phi, psi, asa) in enumerate(rows, 1):
            f.write(upstream_line(k, letter, phi, psi, asa))


# The constant upstream values of the baseline without upstream information: the angles of
# neither helix nor strand, and every residue at the same share of its maximum surface.
CONSTANT_PHI = -60.0


CONSTANT_PSI = 120.0


def mean_relative_area(chains):
    """The mean over all residues of the observed surface over the residue's maximum
    (chains: lists of (letter, phi, psi, asa)); letters without a maximum are passed over."""
    shares = [asa / MAXASA[letter] for rows in chains for letter, _, _, asa in rows
              if letter in MAXASA]
    return sum(shares) / len(shares)


def constant_upstream(observed, relative_area):
    """Upstream rows without information on the chain: phi -60, psi 120 and the surface
    relative_area x the residue's maximum (areas.maximum_area)."""
    return [(letter, CONSTANT_PHI, CONSTANT_PSI, relative_area * areas.maximum_area(letter))
            for letter, _, _, _ in observed]


def observed_upstream(observed):
    """The observed values as upstream rows, an undefined angle given as 180 (extended), as a
    predictor would give a value there."""
    return [(letter, 180.0 if phi >= UNDEFINED_ANGLE else phi,
             180.0 if psi >= UNDEFINED_ANGLE else psi, asa)
            for letter, phi, psi, asa in observed]
