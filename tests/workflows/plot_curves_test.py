#!/usr/bin/env python3
"""End to end: workflows/plot-curves turns a results file into a PNG plot of both phases.

usage: plot_curves_test.py REPOSITORY_ROOT
"""

import os
import sys

sys.dont_write_bytecode = True
from workflow_support import TempDir, check, need_programs, read, run  # noqa: E402

root = sys.argv[1]
need_programs("gnuplot", hint="Debian package gnuplot-nox; scripts/deps --workflows installs it")
script = os.path.join(root, "workflows", "plot-curves")
sample = os.path.join(root, "tests", "workflows", "data", "sample.valdav")


def check_png(path):
    check(os.path.isfile(path), "no %s" % path)
    with open(path, "rb") as f:
        head = f.read(8)
    check(head == b"\x89PNG\r\n\x1a\n" and os.path.getsize(path) > 1000, "%s is no PNG" % path)


with TempDir() as tmp:
    # A hand-made results file of both phases; the best epochs are the first with the highest
    # validation accuracy.
    png = os.path.join(tmp, "curves.png")
    out = run([script, sample, png])
    check_png(png)
    check("main network: 14 epochs, best epoch 9, Q10P 0.6725" in out and
          "filter network: 14 epochs, best epoch 7, Q10P 0.6881" in out, "unexpected summary")

    # The default name is the results file's with .png, in the current folder; a tie with the
    # best validation accuracy keeps the earlier epoch; a run that ended before the filter phase
    # plots its main phase alone.
    lines = read(sample).splitlines()
    cut = lines.index(" #After filter")
    main_only = lines[:cut]
    main_only[12] = "    12        0.7356        0.6736        0.6570"  # ties epoch 9
    with open(os.path.join(tmp, "quorel.valdav"), "w") as f:
        f.write("\n".join(main_only) + "\n")
    out = run([script], cwd=tmp)
    check_png(os.path.join(tmp, "quorel.png"))
    check("main network: 14 epochs, best epoch 9" in out and "filter" not in out,
          "unexpected summary of a main phase alone")

    # No results file, or one without epoch lines: an error, no plot.
    run([script, os.path.join(tmp, "missing.valdav"), os.path.join(tmp, "a.png")],
        expect_status=1)
    with open(os.path.join(tmp, "empty.valdav"), "w") as f:
        f.write(" -------------------brenvik-------------------\n")
    run([script, os.path.join(tmp, "empty.valdav"), os.path.join(tmp, "b.png")], expect_status=1)
    check(not os.path.exists(os.path.join(tmp, "a.png")) and
          not os.path.exists(os.path.join(tmp, "b.png")), "a failed plot left a file")
print("passed")
