"""Runs of the whole-chain network's program (chainnet train, evaluate, predict) as the model
workflow and scripts/train-chainnet use them: one training folder per model (its train.list,
chainnet.model, train.log with the progress lines, evaluation.txt), resumable (chainnet train
goes on from its checkpoint; a model already trained is kept)."""

import os
import random
import subprocess
import sys

from secstruct import modelwork


def environment(root):
    """The programs' environment: the data root, and libtorch's OpenMP threads waiting without
    spinning (on a busy machine spinning costs several times the CPU time)."""
    env = dict(os.environ, QUOREL_DATA_ROOT=root)
    env.setdefault("OMP_WAIT_POLICY", "PASSIVE")
    return env


def write_if_changed(path, text):
    """Writes `text` to `path` (whole: a temporary file, synced, renamed) unless it holds it."""
    if os.path.exists(path):
        with open(path) as f:
            if f.read() == text:
                return
    modelwork.write_text(path, text)


def drawn(names, count, seed):
    """The first `count` of `names` in an order drawn from `seed` (all of them when 0)."""
    if not count:
        return list(names)
    names = list(names)
    random.Random(seed).shuffle(names)
    return names[:count]


def train(program, root, names, validation_list, out, seed, threads, options, echo=True):
    """out/chainnet.model trained on `names` (written to out/train.list) with the chains of
    `validation_list` for early stopping; the progress lines go to out/train.log (and to
    standard output with `echo`). Kept when it exists. Returns the model's path."""
    os.makedirs(out, exist_ok=True)
    train_list = os.path.join(out, "train.list")
    write_if_changed(train_list, "".join(n + "\n" for n in names))
    model = os.path.join(out, "chainnet.model")
    if os.path.exists(model):
        return model
    command = [program, "train", "-m", model, "--validation-list", validation_list,
               "--seed", str(seed), "--threads", str(threads)] + list(options) + [train_list]
    with open(os.path.join(out, "train.log"), "a") as log:
        log.write("# " + " ".join(command) + "\n")
        log.flush()
        process = subprocess.Popen(command, env=environment(root), stdout=subprocess.PIPE,
                                   text=True)
        for line in process.stdout:
            if echo:
                sys.stdout.write(line)
                sys.stdout.flush()
            log.write(line)
            log.flush()
        if process.wait() != 0:
            raise modelwork.WorkError("chainnet train failed (status %d), see %s"
                                      % (process.returncode, os.path.join(out, "train.log")))
    return model


def evaluate(program, root, model, test_list, out, threads):
    """chainnet evaluate of `model` on `test_list`, kept in out/evaluation.txt; its text."""
    result = subprocess.run([program, "evaluate", "-m", model, "--threads", str(threads),
                             test_list], env=environment(root), stdout=subprocess.PIPE,
                            text=True)
    if result.returncode != 0:
        raise modelwork.WorkError("chainnet evaluate failed (status %d)" % result.returncode)
    write_if_changed(os.path.join(out, "evaluation.txt"), result.stdout)
    return result.stdout


def predict(program, root, model, names, out, threads):
    """out/uprout/NAME.uprout and out/ss8/NAME.ss8 of `names` from `model` (the list in
    out/predict.list); skipped when done with the same model, chains and profiles."""
    os.makedirs(out, exist_ok=True)
    listed = os.path.join(out, "predict.list")
    modelwork.write_list(listed, names)
    key = modelwork.key_of(model=modelwork.file_digest(model), chains=names,
                           inputs=modelwork.chains_digest(root, names, ("new_prf/%s.mat",)))
    if modelwork.step_done(out, "predict", key):
        return False
    modelwork.clear_step(out, "predict")
    status = modelwork.run_logged([program, "predict", "-m", model, "-o", out,
                                   "--threads", str(threads), listed],
                                  os.path.join(out, "predict.out"), env=environment(root))
    if status != 0:
        raise modelwork.WorkError("chainnet predict failed, see %s"
                                  % os.path.join(out, "predict.out"))
    modelwork.mark_done(out, "predict", key)
    return True
