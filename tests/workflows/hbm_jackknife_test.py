#!/usr/bin/env python3
"""End to end on 24 example chains: workflows/hbm-jackknife gives every chain an out-of-fold matrix
file from folds of whole clusters, the same on a rerun, prints every row of its table, and
sheetpair reads every file it writes.

usage: hbm_jackknife_test.py REPOSITORY_ROOT SHEETPAIR_HBM SHEETPAIR
"""

import os
import re
import sys

sys.dont_write_bytecode = True
from workflow_support import TempDir, check, read, run, skip  # noqa: E402

root = os.path.abspath(sys.argv[1])
hbm, sheetpair = sys.argv[2], sys.argv[3]
if not os.access(hbm, os.X_OK):
    skip("sheetpair-hbm is not built")
examples = os.path.join(root, "examples", "quorel")
jackknife = os.path.join(root, "workflows", "hbm-jackknife")

with TempDir() as tmp:
    # A data root of the first 24 chains: the example's files, its cluster table cut down.
    data = os.path.join(tmp, "data")
    os.makedirs(data)
    for sub in ("dssp_data", "new_prf", "observed"):
        os.symlink(os.path.join(examples, sub), os.path.join(data, sub))
    names = read(os.path.join(examples, "proteins.list")).split()[:24]
    with open(os.path.join(data, "proteins.list"), "w") as f:
        f.write("\n".join(names) + "\n")
    table = read(os.path.join(examples, "clusters.tsv")).splitlines()
    cluster = dict(line.split("\t") for line in table[1:])
    with open(os.path.join(data, "clusters.tsv"), "w") as f:
        f.write("\n".join([table[0]] + [n + "\t" + cluster[n] for n in names]) + "\n")

    outs = []
    for attempt in ("first", "again"):
        out = os.path.join(tmp, attempt)
        written = os.path.join(tmp, attempt + "-written")
        printed = run([jackknife, "-k", "3", "-j", "2", "-o", out, "--sheetpair-hbm", hbm,
                       "--sheetpair", sheetpair, "--write", written, data, "--", "--epochs", "2"])
        for label in ("predicted out of fold", "separation only", "uniform 0.5", "next strand",
                      "stand-in"):
            check(re.search(r"^%s.* \d+ +\d+ +\d+ +[01]\.\d{3} +[01]\.\d{3}$" % label, printed,
                            re.M), "no row %r in\n%s" % (label, printed))
        outs.append((out, written))

    # Folds of whole clusters: each chain predicted once, by a model that saw no chain of its
    # cluster.
    tested = []
    for fold in (1, 2, 3):
        folder = os.path.join(outs[0][0], "fold-%d" % fold)
        lists = {kind: read(os.path.join(folder, kind + ".list")).split()
                 for kind in ("train", "validation", "test")}
        seen = {cluster[n] for n in lists["train"] + lists["validation"]}
        check(not seen & {cluster[n] for n in lists["test"]},
              "fold %d trains on a relative of its test chains" % fold)
        tested += lists["test"]
    check(sorted(tested) == sorted(names), "not every chain is tested once")

    # The written files: a matrix file and its true pairs per chain with two strands or more,
    # the same on a rerun with the same seed, each read by sheetpair.
    files = sorted(os.listdir(outs[0][1]))
    check(files and len(files) % 2 == 0 and files == sorted(os.listdir(outs[1][1])),
          "written files %s" % files)
    for name in files:
        check(read(os.path.join(outs[0][1], name)) == read(os.path.join(outs[1][1], name)),
              "%s: the rerun wrote another file" % name)
        if name.endswith(".hbm"):
            run([sheetpair, os.path.join(outs[0][1], name)])

    # A chain without a cluster is refused.
    with open(os.path.join(data, "proteins.list"), "a") as f:
        f.write("stranger\n")
    run([jackknife, "-o", os.path.join(tmp, "refused"), "--sheetpair-hbm", hbm, "--sheetpair",
         sheetpair, data], expect_status=1)
print("passed")
