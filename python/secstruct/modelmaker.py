"""The common body of the model workflows (workflows/make-upstream-model and make-hbm-model):
their shared options, the model of a data root without a split (trained on every chain, with the
out-of-fold figures of its jackknife), the start of a split root's steps, the model and its
training list put in place as one group (modelwork.run_main is their frame)."""

import os
import tempfile

from secstruct import clustering, modelwork, programs, tools
from secstruct.folds import VALIDATION_SHARE

SEED = 1
JACKKNIFE_FOLDS = 5
SPLIT_SEEDS = 3


def add_options(parser, model_file, models_help, kind, folds=False):
    """The options every model workflow takes, after its programs': the data root, where the
    model goes (MODELS/`model_file`), the seeds of the figures, the folds (`folds`), the jobs,
    the working folder (DATA_ROOT/model-runs/`kind` on a split root), the epochs and
    --no-figures."""
    parser.add_argument("--data", default=programs.data("examples/quorel"),
                        help="data root (default examples/quorel)")
    parser.add_argument("--models", help=models_help)
    parser.add_argument("-o", "--model",
                        help="model file to write (default MODELS/%s)" % model_file)
    parser.add_argument("--seeds", type=int,
                        help="seeds of the figures (default 1 on the example set, %d on a split "
                             "root)" % SPLIT_SEEDS)
    if folds:
        parser.add_argument("-k", type=int, default=JACKKNIFE_FOLDS,
                            help="folds of the out-of-fold values (default %d)" % JACKKNIFE_FOLDS)
    parser.add_argument("-j", "--jobs", type=int, default=2,
                        help="trainings side by side (default 2)")
    parser.add_argument("--work", help="working folder (default DATA_ROOT/model-runs/%s on a "
                                       "split root, a temporary one otherwise)" % kind)
    parser.add_argument("--epochs", type=int, help="most epochs of every training (trials)")
    parser.add_argument("--no-figures", action="store_true",
                        help="skip the figures (and the further seeds)")


def start(parser, args):
    """Checks the common options and prepares the run: the data root's absolute path and the
    options of every training."""
    modelwork.stop_on_sigterm()
    if args.seeds is not None and args.seeds < 1:
        parser.error("--seeds must be at least 1")
    train_options = ["--epochs", str(args.epochs)] if args.epochs is not None else []
    return os.path.abspath(args.data), train_options


def list_path(model):
    """The training list beside a model file: upstream.model -> upstream.train.list."""
    stem = model[:-len(".model")] if model.endswith(".model") else model
    return stem + ".train.list"


def publish(model, trained, names):
    """MODEL and its training list, as one group."""
    listed = os.path.join(os.path.dirname(trained), "published.train.list")
    modelwork.write_list(listed, names)
    changed = modelwork.publish_files(
        os.path.dirname(model), {os.path.basename(model): trained,
                                 os.path.basename(list_path(model)): listed},
        os.path.basename(model))
    print("%s %s and %s" % ("wrote" if changed else "unchanged:", model, list_path(model)),
          flush=True)


def whole_set(args, data, model, train_options, kind, program, jackknife):
    """Today's model of the example set (of `kind`): `program` (its path and its name) trained on
    every chain but the clusters held out for early stopping; then `jackknife` (its command, its
    number of folds and the options naming its programs) prints the out-of-fold figures."""
    path, name = program
    command, folds, program_options = jackknife
    try:
        names = modelwork.read_list(os.path.join(data, "proteins.list"))
        clusters = clustering.read_clusters(os.path.join(data, "clusters.tsv"))
        train, validation = clustering.split_validation(names, clusters,
                                                             VALIDATION_SHARE)
    except (OSError, KeyError, tools.ToolError) as error:
        raise modelwork.WorkError(str(error))
    env = dict(os.environ, QUOREL_DATA_ROOT=data)
    with tempfile.TemporaryDirectory(prefix="make-%s-model-" % kind) as temporary:
        work = args.work or temporary
        os.makedirs(work, exist_ok=True)
        for list_name, chains in (("train.list", train), ("validation.list", validation)):
            modelwork.write_list(os.path.join(work, list_name), chains)
        print("training on %d chains, %d held out for early stopping (%s)"
              % (len(train), len(validation), " ".join(validation)), flush=True)
        trained = os.path.join(work, "model")
        status = modelwork.run(
            [path, "train", "-m", trained, "--seed", str(SEED),
             "--validation-list", os.path.join(work, "validation.list")] + train_options
            + [os.path.join(work, "train.list")], env=env)
        if status != 0:
            raise modelwork.WorkError("%s train failed" % name)
        publish(model, trained, train)
        if args.no_figures:
            return 0
        return modelwork.run(
            [command, "-k", str(folds), "--seed", str(SEED), "--seeds", str(args.seeds or 1),
             "-j", str(args.jobs), "-o", os.path.join(work, "jackknife")]
            + program_options + [data]
            + (["--"] + train_options if train_options else []))


def split_start(args, data, kind, train_options):
    """The start of a split data root's steps: its split, the working folder (made), the seeds
    of the figures and the trainings' options after "--"; prints what the root holds."""
    clusters = clustering.read_clusters(os.path.join(data, "clusters.tsv"))
    split = modelwork.read_split(data, clusters)
    work = os.path.abspath(args.work or os.path.join(data, "model-runs", kind))
    os.makedirs(work, exist_ok=True)
    seeds = 1 if args.no_figures else (args.seeds or SPLIT_SEEDS)
    extra = ["--"] + train_options if train_options else []
    print("split data root %s: train.list %d chains, validation.list %d, test.list %d; work in "
          "%s" % (data, len(split["train"]), len(split["validation"]), len(split["test"]), work),
          flush=True)
    return split, work, seeds, extra

