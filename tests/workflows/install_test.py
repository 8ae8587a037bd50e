#!/usr/bin/env python3
"""Installs the build into a temporary prefix and uses it from there: every program and script
and its man page are in place, every page renders without a warning, every program answers --version with
the build's version, and the installed workflow scripts find their modules, the programs and the
workflows beside them and the installed example data (no path into the repository or the build
is given); the model workflows make their models from the installed example set.

usage: install_test.py REPOSITORY_ROOT BUILD_DIR CMAKE MAN_PAGES(ON|OFF)
"""

import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
from workflow_support import SKIP, TempDir, check, fail, run  # noqa: E402

root, build, cmake, man_pages = sys.argv[1:5]
PROGRAMS = {"quorel", "quorel-predict", "quorel-upstream", "sheetpair", "secstruct"}
# The installed scripts: the workflows and stages of the command table.
with open(os.path.join(root, "apps", "commands.tsv"), encoding="utf-8") as table:
    ROWS = [line.rstrip("\n").split("\t") for line in table if line.strip()
            and not line.startswith("#")]
SCRIPTS = {row[2] for row in ROWS if row[1] in ("workflow", "stage")}


def is_program(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


with TempDir() as tmp:
    prefix = os.path.join(tmp, "prefix")
    run([cmake, "--install", build, "--prefix", prefix])
    bindir = os.path.join(prefix, "bin")
    installed = set(os.listdir(bindir))
    programs = {name for name in installed if is_program(os.path.join(bindir, name))}
    check(PROGRAMS <= programs, "programs missing from bin/: %s" % sorted(PROGRAMS - programs))
    check(SCRIPTS <= installed - programs,
          "scripts missing from bin/: %s" % sorted(SCRIPTS - (installed - programs)))
    share = os.path.join(prefix, "share", "secstruct")
    for path in ("models/upstream.model", "examples/quorel/quorel.in",
                 "examples/sheetpair/toy.hbm", "python/secstruct/trainingsets.py",
                 "python/secstruct/valdav.py", "python/secstruct/modelwork.py",
                 "python/secstruct/_version.py", "common/residue_areas.tsv"):
        check(os.path.isfile(os.path.join(share, path)), "share/secstruct/%s missing" % path)

    # --version: one line, the program's name and the version of the build.
    expected = run([os.path.join(build, "sheetpair", "sheetpair"), "--version"]).split()[1]
    check(re.fullmatch(r"\d+\.\d+\.\d+(\+\S+)?", expected) is not None,
          "version %r has not the form N.N.N[+DESCRIPTION]" % expected)
    for name in sorted(programs):
        out = run([os.path.join(bindir, name), "--version"])
        check(out == "%s %s\n" % (name, expected), "%s --version printed %r" % (name, out))

    # The installed scripts, with nothing but the prefix and the system on the PATH.
    env = dict(os.environ, PATH=bindir + os.pathsep + "/usr/bin:/bin")
    for name in ("QUOREL", "SHEETPAIR", "QUOREL_UPSTREAM", "QUOREL_DATA_ROOT", "QUOREL_CLOCK"):
        env.pop(name, None)
    for name in sorted(SCRIPTS):
        run([os.path.join(bindir, name), "--help"], cwd=tmp, env=env)
        out = run([os.path.join(bindir, name), "--version"], cwd=tmp, env=env)
        check(out == "%s %s\n" % (name, expected), "%s --version printed %r" % (name, out))
    # The front door runs the workflows beside it.
    for command, name in (("crossval", "quorel-crossval"), ("chunks", "quorel-fasta-chunks")):
        out = run([os.path.join(bindir, "secstruct"), command, "--version"], cwd=tmp, env=env)
        check(out == "%s %s\n" % (name, expected), "secstruct %s --version printed %r"
              % (command, out))
    out = run([os.path.join(bindir, "sheetpair-check")], cwd=tmp, env=env)
    check("failed: 0" in out, "sheetpair-check on the installed examples: %s" % out)
    examples = os.path.join(share, "examples", "quorel")
    out = run([os.path.join(bindir, "quorel-crossval"), "-k", "2", "-j", "1", "-e", "1", "-o",
               os.path.join(tmp, "cv"), examples], cwd=tmp, env=dict(env, QUOREL_CLOCK="12:00:00"))
    check(re.search(r"^mean +0\.\d+ +0\.\d+", out, re.M) is not None,
          "quorel-crossval with the installed quorel: %s" % out)
    # The model workflows on the installed example set, into a models folder of their own:
    # each finds the programs and the workflow it runs (a jackknife) beside it.
    models = os.path.join(tmp, "models")
    out = run([os.path.join(bindir, "quorel-make-upstream-model"), "--models", models, "-k", "2",
               "-j", "1", "--epochs", "1"], cwd=tmp, env=env)
    check(os.path.isfile(os.path.join(models, "upstream.model"))
          and re.search(r"^mean|^constant", out, re.M) is not None,
          "quorel-make-upstream-model with the installed programs: %s" % out)
    run([os.path.join(bindir, "quorel-make-shipped-model"), "--models", models, "--epochs", "1"],
        cwd=tmp, env=env)
    check(sorted(os.listdir(models)) == ["example-sequences.fasta", "heldout.fasta", "quorel",
                                         "upstream.model", "upstream.train.list"]
          and os.path.isfile(os.path.join(models, "quorel", "quorel.model")),
          "quorel-make-shipped-model wrote %s" % sorted(os.listdir(models)))
    out = run([os.path.join(bindir, "sheetpair-make-hbm-model"), "--models", models, "--seeds",
               "1", "-j", "1", "--epochs", "1"], cwd=tmp, env=env)
    check(os.path.isfile(os.path.join(models, "hbm.model")) and "failed" not in out,
          "sheetpair-make-hbm-model with the installed programs: %s" % out)
    if shutil.which("gnuplot"):
        run([os.path.join(bindir, "quorel-plot-curves"),
             os.path.join(tmp, "cv", "fold-1", "quorel.valdav"), os.path.join(tmp, "c.png")],
            cwd=tmp, env=env)
        check(os.path.getsize(os.path.join(tmp, "c.png")) > 0, "quorel-plot-curves wrote no plot")

    # One man page per program, each rendered without a warning.
    if man_pages != "ON":
        fail("the build made no man pages (scdoc was not found when it was configured; "
             "scripts/deps installs it)")
    mandir = os.path.join(prefix, "share", "man", "man1")
    pages = set(os.listdir(mandir))
    missing = sorted(name for name in installed if name + ".1" not in pages)
    check(not missing, "commands without a man page: %s" % missing)
    if shutil.which("man") is None:
        print("SKIPPED: man is not installed, so the pages are not rendered")
        sys.exit(SKIP)
    for page in sorted(pages):
        result = subprocess.run(["man", "--warnings", "-l", os.path.join(mandir, page)],
                                env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        text = re.sub(".\b", "", result.stdout)  # bold and underline as overstruck letters
        check(result.returncode == 0 and result.stderr == "" and "EXIT STATUS" in text,
              "man -l %s: status %d, warnings: %s" % (page, result.returncode, result.stderr))
        print("man -l %s: %d lines, no warnings" % (page, result.stdout.count("\n")))
print("PASSED")
