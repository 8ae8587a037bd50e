"""The models of a jackknife (workflows/upstream-jackknife, workflows/hbm-jackknife): each fold's
chains and folders, the plan of the folds and their run."""

import os
import sys

from secstruct import clustering, modelwork


class Fold:
    """A model's chains: trained on `train`, `validation` for early stopping, `test`
    predicted; its lists in OUT/NAME/, each seed's work in OUT/NAME/seed-S/."""

    def __init__(self, label, folder, train, validation, test):
        self.label = label
        self.folder = folder
        self.train = train
        self.validation = validation
        self.test = test

    def seed_folder(self, seed):
        return os.path.join(self.folder, "seed-%d" % seed)


VALIDATION_SHARE = 0.1


def add_options(parser, program, out):
    """The options every jackknife takes: the data root, the folds (-k), the seeds of `program`,
    the jobs and the working folder (default ./`out`)."""
    parser.add_argument("data_root", metavar="DATA_ROOT")
    parser.add_argument("-k", type=int, default=5, help="number of folds (default 5)")
    parser.add_argument("--seed", type=int, default=1, help="%s's seed (default 1)" % program)
    parser.add_argument("--seeds", type=int, default=1,
                        help="train with this many seeds from --seed on (default 1)")
    parser.add_argument("-j", "--jobs", type=int, default=1,
                        help="folds and seeds run at once (default 1)")
    parser.add_argument("-o", "--out", default=out, help="working folder (default ./%s)" % out)


def check_counts(args):
    """The folds and seeds asked for (add_options) are enough: at least 2 folds, 1 seed."""
    if args.k < 2:
        raise modelwork.WorkError("-k must be at least 2")
    if args.seeds < 1:
        raise modelwork.WorkError("--seeds must be at least 1")


def options_after_dashes(argv):
    """The command line cut at "--": the jackknife's own arguments and the options it passes to
    every training."""
    if "--" not in argv:
        return argv, []
    cut = argv.index("--")
    return argv[:cut], argv[cut + 1:]


def plan(data_root, out, k, split, names_list=None, models="model"):
    """The folds (Fold) and a line that describes them: with `split`, one model from DATA_ROOT's
    train.list and validation.list measured on test.list; else the chains of `names_list`
    (default proteins.list) in `k` folds of whole clusters, each trained on the others (a tenth
    of their clusters for early stopping). `models` names what a fold trains in the line."""
    try:
        clusters = clustering.read_clusters(os.path.join(data_root, "clusters.tsv"))
    except OSError as error:
        raise modelwork.WorkError("%s: %s" % (error.filename, error.strerror))
    if split:
        chains = modelwork.read_split(data_root, clusters)
        fold = Fold("split", os.path.join(out, "split"), chains["train"], chains["validation"],
                    chains["test"])
        return [fold], ("test.list: %d chains; the %s trained on train.list (%d chains) with "
                        "validation.list (%d) for early stopping"
                        % (len(fold.test), models, len(fold.train), len(fold.validation)))
    names = modelwork.read_list(names_list or os.path.join(data_root, "proteins.list"))
    missing = [name for name in names if name not in clusters]
    if missing:
        raise modelwork.WorkError("%d chains have no cluster in clusters.tsv, for example %s"
                                  % (len(missing), " ".join(missing[:3])))
    if len(set(clusters[n] for n in names)) < k:
        raise modelwork.WorkError("fewer clusters than the %d folds" % k)
    numbers = clustering.cluster_folds(names, clusters, k)
    folds = []
    for number in range(1, k + 1):
        test = [n for n, f in zip(names, numbers) if f == number]
        train, validation = clustering.split_validation(
            [n for n, f in zip(names, numbers) if f != number], clusters, VALIDATION_SHARE)
        folds.append(Fold("fold %d" % number, os.path.join(out, "fold-%d" % number), train,
                          validation, test))
    return folds, ("%d chains in %d folds of whole clusters (%s chains)"
                   % (len(names), k, ", ".join(str(len(f.test)) for f in folds)))


def run_folds(folds, seeds, run_fold, jobs):
    """Writes every fold's lists and runs run_fold(fold, seed) for every seed and fold, `jobs`
    at a time; each failure (the text run_fold returns) is printed on standard error. True when
    none failed."""
    for fold in folds:
        os.makedirs(fold.folder, exist_ok=True)
        for kind in ("train", "validation", "test"):
            modelwork.write_list(os.path.join(fold.folder, kind + ".list"), getattr(fold, kind))
    work = [(fold, seed) for seed in seeds for fold in folds]
    failures = modelwork.run_parallel(lambda entry: run_fold(*entry), work, jobs)
    failed = [(fold, seed, failure) for (fold, seed), failure in zip(work, failures) if failure]
    for fold, seed, failure in failed:
        print("%s, seed %d: %s" % (fold.label, seed, failure), file=sys.stderr)
    return not failed
