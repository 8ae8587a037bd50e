"""What the workflows share about a run of the trainer and its predictor (crossval and
make-shipped-model): the trainer's rounding, by which it cuts its test block and its
early-stopping set, and the held-out figures of quorel-predict's summary."""

import math
import re


def nint(x):
    """Nearest integer, halves away from zero, as the trainer rounds."""
    return int(math.trunc(x + 0.5)) if x >= 0 else int(math.trunc(x - 0.5))


def predict_summary(text):
    """(Q3 main, Q3 filter, SOV filter, MCC H, MCC E, MCC C) of quorel-predict's summary (nan
    where it prints "-"), or None when it holds no Q3."""
    values = {}
    for label in ("Q3 main", "Q3 filter", "SOV filter"):
        match = re.search(r"^ %s +(\S+)$" % label, text, re.M)
        values[label] = float(match.group(1)) if match else math.nan
    mcc = []
    for letter in "HEC":
        match = re.search(r"^ +%s +\d+ +\d+ +\S+ +\S+ +(\S+) +\S+$" % letter, text, re.M)
        mcc.append(float(match.group(1)) if match and match.group(1) != "-" else math.nan)
    if math.isnan(values["Q3 filter"]):
        return None
    return (values["Q3 main"], values["Q3 filter"], values["SOV filter"]) + tuple(mcc)


def row_figures(values):
    """The figures of a table row, 11 characters each, 4 decimals ("-" for nan)."""
    return "".join("%11s" % ("-" if math.isnan(x) else "%.4f" % x) for x in values)
