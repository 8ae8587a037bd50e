#!/usr/bin/env python3
"""End to end on a split data root of 30 example chains: workflows/make-upstream-model,
make-shipped-model and make-hbm-model, in that order, make every model with its training list
and the trainer's upstream files, print held-out figures with their baselines and the spread
over seeds, refuse a split that is not one, and skip on a rerun what is done.

usage: make_models_test.py REPOSITORY_ROOT QUOREL QUOREL_UPSTREAM SHEETPAIR_HBM SHEETPAIR
(quorel-predict is taken from beside quorel)
"""

import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
from workflow_support import TempDir, check, fail, load_script, read, run, skip  # noqa: E402

root = os.path.abspath(sys.argv[1])
quorel, upstream, hbm, sheetpair = sys.argv[2:6]
predict = os.path.join(os.path.dirname(quorel), "quorel-predict")
for program in (quorel, upstream, hbm, sheetpair, predict):
    if not os.access(program, os.X_OK):
        skip("%s is not built" % program)
examples = os.path.join(root, "examples", "quorel")
workflows = os.path.join(root, "workflows")
FIGURE = r"(\d+\.\d+|-)"


def write_lines(path, lines):
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))


def make_root(folder, chains, cluster, side):
    """A data root of the example's files for `chains`, split by side(cluster number)."""
    os.makedirs(folder)
    for sub in ("dssp_data", "new_prf", "observed"):
        os.symlink(os.path.join(examples, sub), os.path.join(folder, sub))
    write_lines(os.path.join(folder, "proteins.list"), chains)
    write_lines(os.path.join(folder, "clusters.tsv"),
                ["name\tcluster"] + ["%s\t%s" % (n, cluster[n]) for n in chains])
    lists = {"train": [], "validation": [], "test": []}
    for name in chains:
        lists[side(int(cluster[name]))].append(name)
    for kind, names in lists.items():
        write_lines(os.path.join(folder, kind + ".list"), names)
    return lists


def command(script, data, models, options):
    programs = {"make-upstream-model": ["--quorel-upstream", upstream],
                "make-shipped-model": ["--quorel", quorel],
                "make-hbm-model": ["--sheetpair-hbm", hbm, "--sheetpair", sheetpair,
                                   "--quorel-predict", predict]}[script]
    folder = ["--models", models] if models is not None else []
    return [os.path.join(workflows, script), "--data", data] + folder + programs + list(options)


def make(script, data, models, *options):
    return run(command(script, data, models, options))


def refused(script, data, models, message):
    """The script ends with status 1 and this message, having written no model."""
    result = subprocess.run(command(script, data, models, []), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    check(result.returncode == 1 and re.search(message, result.stderr),
          "%s on %s: status %d, expected 1 and %r:\n%s%s" % (
              script, data, result.returncode, message, result.stdout, result.stderr))
    check(models is None or (not os.path.exists(os.path.join(models, "quorel"))
                             and not os.path.exists(os.path.join(models, "hbm.model"))),
          "%s wrote a model when refused" % script)


def rows(printed, pattern, count):
    found = re.findall(pattern, printed, re.M)
    check(len(found) == count, "%d rows %r, expected %d, in\n%s" % (len(found), pattern, count,
                                                                    printed))


table = read(os.path.join(examples, "clusters.tsv")).splitlines()
cluster = dict(line.split("\t") for line in table[1:])
# 30 chains without the 23 serine proteases of cluster 4: 19 train, 4 validation, 7 test.
chains = [n for n in read(os.path.join(examples, "proteins.list")).split()
          if cluster[n] != "4"][:30]


def side(number):
    return "test" if number % 6 == 0 else "validation" if number % 6 == 1 else "train"


# The trainer's run list of a split, for sizes around its rounding: the trainer's cut (a test
# block of NINT(n x test_fraction) at the head, the last NINT(5 % of the rest) for early
# stopping) holds every validation chain out of training and trains on the chains said,
# train.list whole while validation.list is long enough, else less whole clusters of it.
sys.path.insert(0, os.path.join(root, "python"))
from secstruct import modelwork, quorelrun  # noqa: E402
shipped_script = load_script(os.path.join(workflows, "make-shipped-model"))
for n_train, n_validation, whole in ((19, 4, True), (9, 1, True), (29, 2, True), (29, 1, False),
                                     (200, 11, True), (200, 10, False), (4000, 450, True),
                                     (9000, 450, False)):
    train = ["t%d" % k for k in range(n_train)]
    validation = ["v%d" % k for k in range(n_validation)]
    groups = {name: (k // 3 if name.startswith("t") else -1 - k)
              for k, name in enumerate(train + validation)}
    ran, n_block, trained = shipped_script.run_list(train, validation, groups)
    n_stop = quorelrun.nint((len(ran) - n_block) * 0.05)
    learnt = ran[n_block:len(ran) - n_stop]
    case = "train %d, validation %d" % (n_train, n_validation)
    check(sorted(ran) == sorted(train + validation) and n_stop > 0, case + ": run list")
    check(learnt == trained and set(validation).isdisjoint(learnt),
          case + ": trains on %s" % learnt)
    check((trained == train) == whole, case + ": train.list %s" % ("cut" if whole else "whole"))
    # (clusters of three: only the last places may cut one)
    cut = {groups[n] for n in set(train) - set(trained)} & {groups[n] for n in trained}
    check(len(cut) <= 1, case + ": clusters %s cut" % sorted(cut))
for n_train, n_validation in ((5, 1), (8, 1)):
    try:
        shipped_script.run_list(["t%d" % k for k in range(n_train)],
                                ["v%d" % k for k in range(n_validation)], {})
        fail("%d chains: no refusal" % (n_train + n_validation))
    except modelwork.WorkError as error:
        check("needs at least 10" in str(error), str(error))

with TempDir() as tmp:
    data = os.path.join(tmp, "data")
    lists = make_root(data, chains, cluster, side)
    models = os.path.join(tmp, "models")

    # Refused, before any training: a root with a list missing, a cluster on two sides, the
    # trainer without upstream files.
    broken = os.path.join(tmp, "broken")
    make_root(broken, chains, cluster, side)
    os.remove(os.path.join(broken, "test.list"))
    refused("make-upstream-model", broken, models, "holds train.list, validation.list but not "
                                                   "test.list")
    shutil.rmtree(broken)
    make_root(broken, chains, cluster, side)
    relative = next(n for n in lists["train"]
                    if sum(cluster[m] == cluster[n] for m in lists["train"]) > 1)
    write_lines(os.path.join(broken, "test.list"), lists["test"] + [relative])
    write_lines(os.path.join(broken, "train.list"), [n for n in lists["train"] if n != relative])
    for script in ("make-upstream-model", "make-shipped-model", "make-hbm-model"):
        refused(script, broken, models, "cluster %s lies on two sides of the split"
                % cluster[relative])
    refused("make-shipped-model", data, models, "have no upstream file .* make them first "
                                                "with workflows/make-upstream-model")
    # On the example set, a run that names no models folder would replace the shipped models.
    for script in ("make-upstream-model", "make-shipped-model", "make-hbm-model"):
        refused(script, examples, None, "is the example set: its model would replace the "
                                        "shipped models")
    check(not os.path.exists(models), "a refused run wrote %s" % models)

    # The upstream model, its figures over two seeds, and the trainer's upstream files.
    printed = make("make-upstream-model", data, models, "--seeds", "2", "-k", "3", "-j", "2",
                   "--epochs", "2")
    for label in ("predicted, seed 1", "predicted, seed 2", "mean over the 2 seeds",
                  r"constant \(-60, 120"):
        rows(printed, r"^%s.* 632 +\d+\.\d +\d+\.\d +-?\d\.\d{3}$" % label, 1)
    rows(printed, r"^  sd over the seeds +\d+\.\d\d +\d+\.\d\d +\d\.\d{3}$", 1)
    check(read(os.path.join(models, "upstream.train.list")).split() == lists["train"],
          "upstream.train.list is not train.list")
    check(sorted(os.listdir(os.path.join(data, "uprout"))) == sorted(n + ".uprout"
                                                                      for n in chains),
          "uprout/ does not hold one file per chain")
    # The out-of-fold folds keep clusters whole and hold no test chain; the test chains' files
    # are the shipped model's.
    work = os.path.join(data, "model-runs", "upstream")
    for fold in (1, 2, 3):
        folder = os.path.join(work, "out-of-fold", "fold-%d" % fold)
        fold_lists = {kind: read(os.path.join(folder, kind + ".list")).split()
                      for kind in ("train", "validation", "test")}
        trained = {cluster[n] for n in fold_lists["train"] + fold_lists["validation"]}
        check(not trained & {cluster[n] for n in fold_lists["test"]},
              "out-of-fold fold %d trains on a relative of its test chains" % fold)
        check(not set(lists["test"]) & set(sum(fold_lists.values(), [])),
              "out-of-fold fold %d uses a test chain" % fold)
    again = os.path.join(tmp, "again")
    os.makedirs(again)
    write_lines(os.path.join(again, "test.list"), lists["test"])
    run([upstream, "predict", "-m", os.path.join(models, "upstream.model"), "-o", again,
         os.path.join(again, "test.list")], env=dict(os.environ, QUOREL_DATA_ROOT=data))
    for name in lists["test"]:
        check(read(os.path.join(again, "uprout", name + ".uprout"))
              == read(os.path.join(data, "uprout", name + ".uprout")),
              "%s: its upstream file is not the shipped model's prediction" % name)

    # The matrix model's figures need the trainer's model of this split.
    refused("make-hbm-model", data, models, "is not the model of this data root")

    # The trainer's model: trained on train.list only, the validation chains held out.
    printed = make("make-shipped-model", data, models, "--seeds", "2", "-j", "2", "--epochs",
                   "1")
    for label in ("7", "8", "mean", "sd", "baseline"):
        rows(printed, r"^%s +%s( +%s){5}$" % (label, FIGURE, FIGURE), 1)
    rows(printed, r"^baseline: every residue [HEC], the most common class", 1)
    shipped = os.path.join(models, "quorel")
    check(sorted(os.listdir(shipped)) == ["fort.77", "fort.78", "fort.79", "fort.87", "fort.88",
                                          "quorel.in", "quorel.model", "run.list", "train.list"],
          "models/quorel holds %s" % sorted(os.listdir(shipped)))
    check(read(os.path.join(shipped, "train.list")).split() == lists["train"],
          "quorel's train.list is not train.list")
    # As the trainer cuts run.list: the test block at its head (fold 1) and the last 5 % of
    # the rest (its early stopping) are validation chains, and between them train.list.
    ran = read(os.path.join(shipped, "run.list")).split()
    config = [line.split()[0] for line in read(os.path.join(shipped, "quorel.in")).splitlines()]
    n = int(config[1])
    n_test = int(float(config[8]) * n + 0.5)
    n_stop = int((n - n_test) * 0.05 + 0.5)
    check(n == len(ran) and config[7] == "1" and n_stop > 0, "quorel.in: %s" % config)
    # (train.list in an order drawn from seed 1: the trainer learns in the list's order)
    check(sorted(ran[n_test:n - n_stop]) == sorted(lists["train"])
          and ran[n_test:n - n_stop] != lists["train"]
          and sorted(ran[:n_test] + ran[n - n_stop:]) == sorted(lists["validation"]),
          "run.list %s does not hold out the validation chains" % ran)
    # The same seed offset in another folder gives the same weights.
    make("make-shipped-model", data, os.path.join(tmp, "models-again"), "--seeds", "1",
         "--epochs", "1", "--work", os.path.join(tmp, "work-again"))
    for name in os.listdir(shipped):
        check(read(os.path.join(shipped, name))
              == read(os.path.join(tmp, "models-again", "quorel", name)),
              "quorel's %s differs between two runs of the same seed" % name)

    # The matrix model: strand pairs from the observed and from the predicted structure.
    printed = make("make-hbm-model", data, models, "--seeds", "2", "--epochs", "2")
    pair_row = r" +\d+ +\d+ +\d+ +[01]\.\d{3} +[01]\.\d{3}$"
    for label in ("predicted, seed 1", "predicted, seed 2", "separation only, seed 1",
                  r"next strand \(no matrix\)"):
        rows(printed, "^" + label + pair_row, 2)
    rows(printed, r"^(predicted|separation only) +[01]\.\d{3} \(sd \d\.\d{3}, "
                  r"[01]\.\d{3}-[01]\.\d{3}\) +[01]\.\d{3} \(sd", 4)
    rows(printed, r"^structure from .*predictions\.fasta, strands matched by overlap", 1)
    check(read(os.path.join(models, "hbm.train.list")).split() == lists["train"],
          "hbm.train.list is not train.list")

    # A rerun trains nothing and leaves the models alone.
    published = {path: os.stat(path).st_mtime_ns for path in (
        os.path.join(models, "upstream.model"), os.path.join(models, "hbm.model"),
        os.path.join(shipped, "fort.77"))}
    uprout = {n: read(os.path.join(data, "uprout", n)) for n in os.listdir(os.path.join(data,
                                                                                      "uprout"))}
    for script, options in (("make-upstream-model", ["--seeds", "2", "-k", "3", "--epochs", "2"]),
                            ("make-shipped-model", ["--seeds", "2", "--epochs", "1"]),
                            ("make-hbm-model", ["--seeds", "2", "--epochs", "2"])):
        printed = make(script, data, models, *options)
        check("skipped" in printed and not re.search(r"training (on|in)", printed),
              "%s trained again on a rerun:\n%s" % (script, printed))
    for path, mtime in published.items():
        check(os.stat(path).st_mtime_ns == mtime, "the rerun rewrote %s" % path)
    # A fold cut short (no stamp) is redone alone, and gives the same files.
    os.remove(os.path.join(work, "out-of-fold", "fold-2", "seed-1", "fold.done"))
    printed = make("make-upstream-model", data, models, "--seeds", "2", "-k", "3", "--epochs",
                   "2")
    check(re.findall(r"^(fold \d), seed 1: training", printed, re.M) == ["fold 2"],
          "not fold 2 alone was redone:\n%s" % printed)
    check({n: read(os.path.join(data, "uprout", n)) for n in uprout} == uprout,
          "the redone fold wrote other upstream files")
    # Other options are other work: nothing is skipped.
    printed = make("make-hbm-model", data, models, "--seeds", "1", "--epochs", "3",
                   "--no-figures")
    check("skipped" not in printed, "a run with other epochs skipped work:\n%s" % printed)
print("passed")
