#!/usr/bin/env python3
"""End to end: workflows/pairing-check runs sheetpair over a folder and counts its strand pairs
against the true pairs beside the files.

usage: pairing_check_test.py REPOSITORY_ROOT SHEETPAIR
"""

import os
import shutil
import sys

sys.dont_write_bytecode = True
from workflow_support import TempDir, check, run  # noqa: E402

root, sheetpair = sys.argv[1], sys.argv[2]
script = os.path.join(root, "workflows", "pairing-check")
examples = os.path.join(root, "examples", "sheetpair")


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def summary(out):
    return [line for line in out.splitlines() if line.startswith(("files:", "predicted", "precision"))]


with TempDir() as tmp:
    # The toy file predicts the anti-parallel pair (2-3, 6-7).
    hand = os.path.join(tmp, "hand")
    os.makedirs(hand)
    for name in ("right", "half", "untold"):
        shutil.copyfile(os.path.join(examples, "toy.hbm"), os.path.join(hand, name + ".hbm"))
    write(os.path.join(hand, "right.pairs"), "# the true pair\n6 7 2 3 1\n")
    # The same pair with another direction, and a true pair that is not predicted.
    write(os.path.join(hand, "half.pairs"), "2 3 6 7 2\n\n1 1 4 4   # remark\n")
    out = run([script, "--sheetpair", sheetpair, hand])
    rows = {line.split()[0]: line.split()[1:] for line in out.splitlines()[1:] if line.strip()}
    check(rows["right.hbm"] == ["2", "1", "1", "1", "1.000", "1.000"], "right.hbm: %s" % rows)
    check(rows["half.hbm"] == ["2", "1", "2", "1", "1.000", "0.500"], "half.hbm: %s" % rows)
    check(rows["untold.hbm"] == ["2", "1", "-", "-", "-", "-"], "untold.hbm: %s" % rows)
    check(summary(out) == ["files: 3, with true pairs: 2, failed: 0",
                           "predicted pairs: 2, true pairs: 3, right: 2",
                           "precision: 1.000  recall: 0.667  direction: 0.500"],
          "unexpected totals %s" % summary(out))

    # Matched by overlap, a true pair whose strands are one residue longer than the predicted
    # ones is found; under the exact match it is not.
    overlap = os.path.join(tmp, "overlap")
    os.makedirs(overlap)
    shutil.copyfile(os.path.join(examples, "toy.hbm"), os.path.join(overlap, "toy.hbm"))
    write(os.path.join(overlap, "toy.pairs"), "1 3 6 8 1\n")
    exact = summary(run([script, "--sheetpair", sheetpair, overlap]))
    by_overlap = summary(run([script, "--sheetpair", sheetpair, "--match", "overlap", overlap]))
    check(exact[1] == "predicted pairs: 1, true pairs: 1, right: 0" and
          by_overlap[1:] == ["predicted pairs: 1, true pairs: 1, right: 1",
                             "precision: 1.000  recall: 1.000  direction: 1.000"],
          "overlap match: %s, %s" % (exact, by_overlap))

    # A file that sheetpair refuses is reported, the others still count, the status is 1.
    write(os.path.join(hand, "broken.hbm"), "broken\nAC\nEE\n0 0\n0 0\n0.1 x\n")
    out = run([script, "--sheetpair", sheetpair, hand], expect_status=1)
    check("broken.hbm  sheetpair failed (status 1)" in out and
          "files: 4, with true pairs: 2, failed: 1" in out, "broken file not reported")
    os.remove(os.path.join(hand, "broken.hbm"))

    # True pairs that do not read are an error too.
    write(os.path.join(hand, "half.pairs"), "2 3 6\n")
    out = run([script, "--sheetpair", sheetpair, hand], expect_status=1)
    check("half.pairs, line 1: expected four positions" in out, "bad pairs file not reported")

    # A slice of the example set: every file reads, precision and recall are figures.
    real = os.path.join(tmp, "real")
    os.makedirs(real)
    names = sorted(f[:-len(".pairs")] for f in os.listdir(examples) if f.endswith(".pairs"))[:6]
    for name in names:
        for ending in (".hbm", ".pairs"):
            shutil.copyfile(os.path.join(examples, name + ending), os.path.join(real, name + ending))
    out = run([script, "--sheetpair", sheetpair, real])
    totals = summary(out)
    check(totals[0] == "files: 6, with true pairs: 6, failed: 0", "slice: %s" % totals)
    precision, recall = totals[2].split()[1], totals[2].split()[3]
    check(0.0 < float(precision) <= 1.0 and 0.0 < float(recall) <= 1.0,
          "slice precision %s, recall %s" % (precision, recall))

    # No matrix file at all.
    os.makedirs(os.path.join(tmp, "empty"))
    run([script, "--sheetpair", sheetpair, os.path.join(tmp, "empty")], expect_status=1)
print("passed")
