"""What the workflows share about a run of the trainer and its predictor (crossval and
make-shipped-model): the trainer's rounding and how it cuts its test block and its
early-stopping set (quorel/config.cpp: the one Python copy of that arithmetic), the summary the
trainer leaves of a complete run (quorel.summary.json), and the held-out figures of
quorel-predict's summary."""

import json
import math
import os


# The trainer's early-stopping share: the last NINT(5 % of the chains outside its test block).
VALIDATION_SHARE = 0.05


def nint(x):
    """Nearest integer, halves away from zero, as the trainer rounds."""
    return int(math.trunc(x + 0.5)) if x >= 0 else int(math.trunc(x - 0.5))


def test_block(n_proteins, fraction, fold):
    """First and last list line of the trainer's test block of `fold` at test_fraction
    `fraction`: NINT(n x fraction) lines, ending at line NINT((fold x fraction) x n)."""
    n_test = nint(n_proteins * fraction)
    end = nint((fold * fraction) * n_proteins)
    return end - n_test + 1, end


def head_fraction(n_chains, n_test):
    """The test_fraction whose test block (fold 1) is the first n_test of n_chains; None when no
    fraction gives it."""
    fraction = n_test / n_chains
    return fraction if test_block(n_chains, fraction, 1) == (1, n_test) else None


def validation_count(n_outside):
    """How many chains the trainer keeps for early stopping of the n_outside outside its test
    block."""
    return nint(n_outside * VALIDATION_SHARE)


# The trainer's summary of its last complete run, beside its results file.
RUN_SUMMARY = "quorel.summary.json"


class SummaryError(Exception):
    pass


def run_summary(folder):
    """The trainer's summary of the last complete run in `folder` (docs/trainer.md: "The run's
    summary"), with every accuracy a float: null (an empty set's) becomes nan. Raises
    SummaryError when there is none or it cannot be read."""
    path = os.path.join(folder, RUN_SUMMARY)
    try:
        with open(path, encoding="utf-8") as f:
            summary = json.load(f)
        for phase in summary["phases"].values():
            for line in phase["epochs"]:
                for key in ("train", "validation", "test"):
                    line[key] = math.nan if line[key] is None else float(line[key])
            for key in ("best_validation", "test"):
                phase[key] = math.nan if phase[key] is None else float(phase[key])
    except OSError as error:
        raise SummaryError("cannot read %s: %s" % (path, error.strerror))
    except (ValueError, KeyError, TypeError, AttributeError):
        raise SummaryError("%s is not a summary of the trainer" % path)
    return summary


PREDICT_SUMMARY = "summary.json"  # what quorel-predict writes of a list's accuracy


def predict_summary(folder):
    """(Q3 main, Q3 filter, SOV filter, MCC H, MCC E, MCC C) of the summary.json that
    quorel-predict wrote in its output folder (nan for a measure it leaves undefined), or None
    when the file is missing or holds no Q3."""
    try:
        with open(os.path.join(folder, PREDICT_SUMMARY)) as f:
            summary = json.load(f)
    except (OSError, ValueError):
        return None

    def value(x):
        return math.nan if x is None else float(x)

    if summary.get("q3_filter") is None:
        return None
    classes = summary.get("filter_classes", {})
    return (value(summary.get("q3_main")), value(summary["q3_filter"]),
            value(summary.get("sov_filter"))) + tuple(
                value(classes.get(letter, {}).get("mcc")) for letter in "HEC")


def row_figures(values):
    """The figures of a table row, 11 characters each, 4 decimals ("-" for nan)."""
    return "".join("%11s" % ("-" if math.isnan(x) else "%.4f" % x) for x in values)
