"""Reads the trainer's results file quorel.valdav.

The file holds a banner, one line per epoch of the main phase (epoch, training, validation and
test accuracy), a "#Cross Validation" block with the phase's epoch value and the test accuracy
of its best weights, then "#After filter" and the same for the filter phase.
"""

import math


class Phase:
    def __init__(self, name):
        self.name = name
        self.epochs = []    # (epoch, training, validation, test); an unreadable value is nan
        self.final = None   # (epoch value, test accuracy of the best weights) of the block

    def best_epoch(self):
        """The epoch whose weights the trainer kept: the first with the highest validation
        accuracy (a later epoch must be strictly better to replace it). None when no epoch
        has a validation accuracy."""
        best = None
        for epoch, _, validation, _ in self.epochs:
            if math.isnan(validation):
                continue
            if best is None or validation > best[1]:
                best = (epoch, validation)
        return best


class ValdavError(Exception):
    pass


def number(token):
    try:
        return float(token)
    except ValueError:
        return math.nan  # a field of asterisks or any other unreadable value


def read_valdav(path):
    """Returns [main phase, filter phase]; the filter phase is None when the file ends before
    it starts. Raises ValdavError when the file holds no epoch line or block at all."""
    try:
        with open(path, "r", encoding="latin-1") as f:
            lines = f.read().splitlines()
    except OSError as error:
        raise ValdavError("cannot read %s: %s" % (path, error.strerror))
    phases = [Phase("main network")]
    in_block = False
    for line in lines:
        tokens = line.split()
        if not tokens:
            continue
        if tokens[0] == "#After":
            phases.append(Phase("filter network"))
            in_block = False
            continue
        if tokens[0] == "#Cross":
            in_block = True
            continue
        if tokens[0].startswith("#") or tokens[0].startswith("---"):
            continue
        if in_block:
            if len(tokens) >= 2:
                phases[-1].final = (int(number(tokens[0])) if not math.isnan(number(tokens[0]))
                                    else 0, number(tokens[1]))
            in_block = False
            continue
        if len(tokens) == 4:
            try:
                epoch = int(tokens[0])
            except ValueError:
                continue
            phases[-1].epochs.append((epoch, number(tokens[1]), number(tokens[2]),
                                      number(tokens[3])))
    if not phases[0].epochs and phases[0].final is None:
        raise ValdavError("%s holds no epoch line of the trainer" % path)
    if len(phases) == 1:
        phases.append(None)
    return phases
