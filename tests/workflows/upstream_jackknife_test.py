#!/usr/bin/env python3
"""End to end on 24 example chains: workflows/upstream-jackknife gives every chain an out-of-fold
upstream file from folds of whole clusters, the same on a rerun, and the trainer reads them;
workflows/crossval --clusters holds the test chains out and reports quorel-predict's figures.

usage: upstream_jackknife_test.py REPOSITORY_ROOT QUOREL_UPSTREAM [QUOREL]
"""

import os
import re
import sys

sys.dont_write_bytecode = True
from workflow_support import TempDir, check, read, run, skip  # noqa: E402

root = os.path.abspath(sys.argv[1])
upstream = sys.argv[2]
quorel = sys.argv[3] if len(sys.argv) > 3 else None
if not os.access(upstream, os.X_OK):
    skip("quorel-upstream is not built")
examples = os.path.join(root, "examples", "quorel")
jackknife = os.path.join(root, "workflows", "upstream-jackknife")
FIGURE = r"\d+\.\d"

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
        printed = run([jackknife, "-k", "3", "-j", "2", "-o", out, "--quorel-upstream",
                       upstream, "--write", data, "--", "--epochs", "2"])
        for label in ("predicted out of fold", "constant", "observed \\+ noise"):
            check(re.search(r"^%s.* \d+ +%s +%s +-?0\.\d{3}$" % (label, FIGURE, FIGURE),
                            printed, re.M), "no row %r" % label)
        outs.append(out)

    # Folds of whole clusters: each chain predicted once, by a model that saw no chain of its
    # cluster.
    tested = []
    for fold in (1, 2, 3):
        folder = os.path.join(outs[0], "fold-%d" % fold)
        lists = {kind: read(os.path.join(folder, kind + ".list")).split()
                 for kind in ("train", "validation", "test")}
        seen = {cluster[n] for n in lists["train"] + lists["validation"]}
        check(not seen & {cluster[n] for n in lists["test"]},
              "fold %d trains on a relative of its test chains" % fold)
        check(not {cluster[n] for n in lists["train"]} & {cluster[n] for n in lists["validation"]},
              "fold %d: a cluster on both sides of the early-stopping split" % fold)
        tested += lists["test"]
    check(sorted(tested) == sorted(names), "not every chain is tested once")

    # The written upstream files: one per chain, the same on a rerun with the same seed.
    written = sorted(os.listdir(os.path.join(data, "uprout")))
    check(written == sorted(n + ".uprout" for n in names), "uprout/ holds %s" % written)
    for name in names:
        check(read(os.path.join(outs[0], "uprout", name + ".uprout")) ==
              read(os.path.join(outs[1], "uprout", name + ".uprout")),
              "%s: the rerun predicted other values" % name)

    # A chain without a cluster is refused.
    with open(os.path.join(data, "proteins.list"), "a") as f:
        f.write("stranger\n")
    run([jackknife, "-o", os.path.join(tmp, "refused"), "--quorel-upstream", upstream, data],
        expect_status=1)
    with open(os.path.join(data, "proteins.list"), "w") as f:
        f.write("\n".join(names) + "\n")

    if quorel:
        # The trainer reads the written files; held out, each fold's test chains are
        # predicted with its weights, and quorel-predict's Q3 is the trainer's Q10P.
        config = os.path.join(tmp, "config")
        os.makedirs(config)
        text = read(os.path.join(examples, "quorel.in"))
        text = re.sub(r"^\d+(\s+n_requested)", r"24\1", text, flags=re.M)
        with open(os.path.join(config, "quorel.in"), "w") as f:
            f.write(text)
        with open(os.path.join(config, "proteins.list"), "w") as f:
            f.write("\n".join(names) + "\n")
        env = dict(os.environ, QUOREL_DATA_ROOT=data, QUOREL_CLOCK="12:00:00")
        cv = os.path.join(tmp, "cv")
        printed = run([os.path.join(root, "workflows", "crossval"), "-k", "2", "-j", "1", "-e",
                       "1", "-o", cv, "--quorel", quorel, "--clusters",
                       os.path.join(data, "clusters.tsv"), config], env=env)
        for fold in (1, 2):
            folder = os.path.join(cv, "fold-%d" % fold)
            test = read(os.path.join(folder, "test.list")).split()
            whole = read(os.path.join(folder, "fold.list")).split()
            check(whole[:len(test)] == test and sorted(whole) == sorted(names),
                  "fold %d list" % fold)
            q10p = re.findall(r"^ Q10P: +(\S+)$", read(os.path.join(folder, "quorel.out")), re.M)
            q3 = re.search(r"^ Q3 filter +(\S+)$", read(os.path.join(folder, "predict.out")), re.M)
            check(len(q10p) == 2 and q3 and float(q3.group(1)) == float(q10p[1]),
                  "fold %d: quorel-predict's Q3 %s is not the trainer's Q10P %s"
                  % (fold, q3 and q3.group(1), q10p))
            # (one epoch may predict no residue of a class: its MCC is then "-")
            check(re.search(r"^ +%d +%d( +0\.\d{4}){3}( +(-?0\.\d{4}|-)){3}$" % (fold, len(test)),
                            printed, re.M),
                  "no row of fold %d" % fold)
        check(re.search(r"^mean( +0\.\d{4}){3}( +(-?0\.\d{4}|-)){3}$", printed, re.M),
              "no mean row")
print("passed")
