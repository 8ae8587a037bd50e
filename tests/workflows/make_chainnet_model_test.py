#!/usr/bin/env python3
"""End to end on a split data root of 30 example chains: workflows/make-chainnet-model trains
the model and two fold models of whole clusters, publishes the model with its training list,
makes uprout/ of every chain (each training chain from the fold model that did not see it), and
skips on a rerun what is done.

usage: make_chainnet_model_test.py REPOSITORY_ROOT CHAINNET
"""

import os
import re
import sys

sys.dont_write_bytecode = True
from workflow_support import TempDir, check, load_script, read, run, skip  # noqa: E402

root = os.path.abspath(sys.argv[1])
chainnet = sys.argv[2]
if not os.access(chainnet, os.X_OK):
    skip("%s is not built" % chainnet)
examples = os.path.join(root, "examples", "quorel")
script = os.path.join(root, "workflows", "make-chainnet-model")
table = read(os.path.join(examples, "clusters.tsv")).splitlines()
cluster = dict(line.split("\t") for line in table[1:])
chains = [n for n in read(os.path.join(examples, "proteins.list")).split()
          if cluster[n] != "4"][:30]


def write_lines(path, lines):
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))


with TempDir() as tmp:
    data = os.path.join(tmp, "data")
    os.makedirs(data)
    for sub in ("new_prf", "observed"):
        os.symlink(os.path.join(examples, sub), os.path.join(data, sub))
    write_lines(os.path.join(data, "proteins.list"), chains)
    write_lines(os.path.join(data, "clusters.tsv"),
                ["name\tcluster"] + ["%s\t%s" % (n, cluster[n]) for n in chains])
    lists = {"train": [], "validation": [], "test": []}
    for name in chains:
        number = int(cluster[name])
        lists["test" if number % 6 == 0 else "validation" if number % 6 == 1
              else "train"].append(name)
    for kind, names in lists.items():
        write_lines(os.path.join(data, kind + ".list"), names)
    models = os.path.join(tmp, "models")
    command = [script, "--data", data, "--models", models, "--chainnet", chainnet,
               "--threads", "1", "-j", "2", "--", "--blocks", "1", "--channels", "8",
               "--epochs", "2"]

    printed = run(command)
    check(re.search(r"^all +%d " % len(lists["test"]), printed, re.M),
          "no figures of the test chains in:\n" + printed)
    check(read(os.path.join(models, "chainnet.train.list")).split() == lists["train"],
          "chainnet.train.list is not train.list")
    work = os.path.join(data, "model-runs", "chainnet")
    check(read(os.path.join(models, "chainnet.model")) ==
          read(os.path.join(work, "model", "chainnet.model")), "the published model differs")

    # The folds: whole clusters, together train.list, each model trained on the others.
    folds = load_script(script).cluster_folds(lists["train"], {n: int(cluster[n]) for n in chains},
                                              2, 1)
    check(sorted(folds[0] + folds[1]) == sorted(lists["train"]) and all(folds),
          "folds %s" % folds)
    check(not {cluster[n] for n in folds[0]} & {cluster[n] for n in folds[1]},
          "a cluster in both folds")
    for number, fold in enumerate(folds, 1):
        trained = read(os.path.join(work, "fold-%d" % number, "train.list")).split()
        check(trained == [n for n in lists["train"] if n not in fold],
              "fold %d trained on %s" % (number, trained))
        for name in fold:
            check(read(os.path.join(data, "uprout", name + ".uprout")) ==
                  read(os.path.join(work, "fold-%d" % number, "held-out", "uprout",
                                    name + ".uprout")),
                  "%s: uprout/ is not the fold model's" % name)
    check(sorted(os.listdir(os.path.join(data, "uprout"))) == sorted(n + ".uprout"
                                                                      for n in chains),
          "uprout/ holds %s" % sorted(os.listdir(os.path.join(data, "uprout"))))
    for name in lists["validation"] + lists["test"]:
        check(read(os.path.join(data, "uprout", name + ".uprout")) ==
              read(os.path.join(work, "model", "predicted", "uprout", name + ".uprout")),
              "%s: uprout/ is not the model's" % name)

    # A rerun trains nothing and leaves everything as it was.
    again = run(command)
    check(again.count("trained in an earlier run") == 3 and "holds these files already" in again,
          "the rerun did work again:\n" + again)
print("ok")
