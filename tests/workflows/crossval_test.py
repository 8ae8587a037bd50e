#!/usr/bin/env python3
"""End to end: workflows/crossval runs the folds of a small slice of the example set in separate
folders with GNU parallel and prints their Q10P figures; the Slurm path runs one fold at a time.

usage: crossval_test.py REPOSITORY_ROOT QUOREL
"""

import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
from workflow_support import TempDir, check, need_programs, read, run  # noqa: E402

sys.path.insert(0, os.path.join(sys.argv[1], "python"))
from secstruct import quorelrun  # noqa: E402

root, quorel = sys.argv[1], sys.argv[2]
script = os.path.join(root, "workflows", "crossval")
examples = os.path.join(root, "examples", "quorel")
env = dict(os.environ, QUOREL_DATA_ROOT=examples, QUOREL_CLOCK="12:00:00")
FIGURE = r"0\.\d{4}"

# The table says where the trainer's rounding of the test blocks leaves lines out or puts a line
# in two blocks (the 97 example chains), and says nothing where the blocks tile the list.
with TempDir() as tmp:
    for k, blocks, notes in (
            (2, ["1-49", "49-97"], ["note: line 49 lies in two test blocks (folds 1 and 2)"]),
            (5, ["1-19", "21-39", "40-58", "60-78", "79-97"],
             ["note: lines 20, 59 lie in no test block"]),
            (97, None, [])):
        out = os.path.join(tmp, "k%d" % k)
        run([script, "--prepare", "-k", str(k), "-o", out, "--quorel", quorel, examples])
        table = run([script, "--table", out], expect_status=1).splitlines()
        if blocks:
            check([line.split()[1] for line in table[2:2 + k]] == blocks,
                  "the test blocks of %d folds: %s" % (k, table))
        found = [line for line in table if line.startswith("note: ")]
        check(found == notes, "the notes of %d folds: %s" % (k, found))
        check(not notes or table[-1] == "      (as the trainer cuts them, each block holds "
              "NINT(97/%d) = %d lines and ends at line NINT(F x 97/%d))" % (k, int(97 / k + 0.5), k),
              "no reason given: %s" % table[-1])

# The package's copy of the trainer's block arithmetic (secstruct.quorelrun, which crossval and
# make-shipped-model use) agrees with the trainer: a fold past the end is refused with the last
# fold whose block lies within the list, the largest F with NINT((F x 1/k) x n) <= n.
with TempDir() as tmp:
    for n, k in ((97, 2), (97, 5), (24, 2), (10, 3), (7, 4), (31, 6), (100, 7)):
        with open(os.path.join(tmp, "chains.list"), "w") as f:
            f.write("".join("chain%d\n" % i for i in range(n)))
        with open(os.path.join(tmp, "quorel.in"), "w") as f:
            f.write("1\n%d\n0\n0.002\n0.5\n1.0\n1.0\n1000\n%r\n'chains.list' quorel\n"
                    % (n, 1.0 / k))
        result = subprocess.run([quorel], cwd=tmp, env=dict(env, QUOREL_DATA_ROOT=tmp),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        said = re.search(r"valid folds are 1 to (\d+)", result.stdout)
        last = 1
        while quorelrun.test_block(n, 1.0 / k, last + 1)[1] <= n:
            last += 1
        check(result.returncode != 0 and said is not None and int(said.group(1)) == last,
              "%d chains, test_fraction 1/%d: quorel said %r, the package %d"
              % (n, k, result.stdout, last))

need_programs("parallel", hint="Debian package parallel; scripts/deps --workflows installs it")

with TempDir() as tmp:
    config = os.path.join(tmp, "config")
    os.makedirs(config)
    names = read(os.path.join(examples, "proteins.list")).split()[:24]
    with open(os.path.join(config, "slice.list"), "w") as f:
        f.write("\n".join(names) + "\n")
    text = read(os.path.join(examples, "quorel.in")).replace("'proteins.list'", "'slice.list'")
    text = re.sub(r"^\d+(\s+n_requested)", r"24\1", text, flags=re.M)
    with open(os.path.join(config, "quorel.in"), "w") as f:
        f.write(text)

    # Two folds at once, two epochs each.
    out = os.path.join(tmp, "cv")
    table = run([script, "-k", "2", "-j", "2", "-e", "2", "-o", out, "--quorel", quorel, config],
                env=env)
    for fold, block in ((1, "1-12"), (2, "13-24")):
        check(re.search(r"^ +%d  %s +%s +%s +%s +%s$" % (fold, block, FIGURE, FIGURE, FIGURE,
                                                       FIGURE), table, re.M),
              "no row of fold %d" % fold)
        folder = os.path.join(out, "fold-%d" % fold)
        for name in ("quorel.valdav", "fort.77", "fort.78", "fort.79", "fort.87", "fort.88"):
            check(os.path.isfile(os.path.join(folder, name)), "fold %d has no %s" % (fold, name))
        lines = read(os.path.join(folder, "quorel.in")).splitlines()
        check(lines[0].split()[0] == "2" and lines[7].split()[0] == str(fold) and
              lines[8].split()[0] == "0.5" and lines[9].startswith("'slice.list' "),
              "fold %d configuration: %s" % (fold, lines))
        check(read(os.path.join(folder, "quorel.out")).count("Q10P:") == 2,
              "fold %d printed no two Q10P lines" % fold)
        # The trainer's own cut, from its run summary, is the package's arithmetic; the row's
        # figures are the summary's.
        summary = quorelrun.run_summary(folder)
        first, last = quorelrun.test_block(24, 0.5, fold)
        sets, phases = summary["sets"], summary["phases"]
        check(sets["test"]["lines"] == list(range(first, last + 1)) and
              sets["validation"]["proteins"] == quorelrun.validation_count(24 - (last - first + 1))
              and sorted(sum((sets[s]["lines"] for s in sets), [])) == list(range(1, 25)),
              "fold %d: the trainer cut %r" % (fold, sets))
        figures = ["%.4f" % x for x in (phases["main"]["test"], phases["filter"]["test"],
                                        phases["main"]["best_validation"],
                                        phases["filter"]["best_validation"])]
        row = re.search(r"^ +%d  %s .*$" % (fold, block), table, re.M).group(0).split()
        check(row[2:] == figures, "the row of fold %d is %r, its summary %r" % (fold, row, figures))
    means = re.search(r"^mean +(%s) +(%s)" % (FIGURE, FIGURE), table, re.M)
    check(means is not None, "no mean line")

    # The Slurm way: prepare, run each fold on its own, then the table: the same figures,
    # since the clock is pinned.
    slurm = os.path.join(tmp, "slurm")
    run([script, "--prepare", "-k", "2", "-e", "2", "-o", slurm, "--quorel", quorel, config],
        env=env)
    for fold in ("1", "2"):
        run([script, "--run-fold", slurm, fold], env=env, cwd=tmp)
    again = run([script, "--table", slurm])
    rows = lambda text: [line.split()[2:] for line in text.splitlines()
                         if re.match(r" +\d  |mean", line)]
    check(rows(again) == rows(table), "the folds run one by one differ from the parallel run")

    # A fold that fails is reported, the mean is taken over the others, and the table fails.
    with open(os.path.join(slurm, "fold-2", "quorel.in"), "w") as f:
        f.write("x\n")
    run([script, "--run-fold", slurm, "1"], env=env)
    run([script, "--run-fold", slurm, "2"], env=env, expect_status=1)
    table = run([script, "--table", slurm], expect_status=1)
    check(re.search(r"^ +2  13-24 +failed with status 1, see .*fold-2/quorel.out$", table, re.M)
          and re.search(r"^mean of 1 ", table, re.M), "the failed fold is not reported")

    # Too few proteins for the folds, and an unprepared folder.
    run([script, "-k", "30", "-o", out, "--quorel", quorel, config], expect_status=1)
    run([script, "--table", config], expect_status=1)
print("passed")
