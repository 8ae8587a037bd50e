#!/usr/bin/env python3
"""End to end: quorel trains on the whole committed example set, as the README's main command
runs it (one epoch per phase here), and sheetpair reads every example matrix file.

usage: example_run_test.py REPOSITORY_ROOT QUOREL SHEETPAIR
"""

import os
import re
import shutil
import sys

sys.dont_write_bytecode = True
from workflow_support import TempDir, check, read, run, set_epochs  # noqa: E402

root, quorel, sheetpair = sys.argv[1], sys.argv[2], sys.argv[3]
examples = os.path.join(root, "examples", "quorel")

with TempDir() as tmp:
    for name in ("quorel.in", "proteins.list"):
        shutil.copyfile(os.path.join(examples, name), os.path.join(tmp, name))
    set_epochs(os.path.join(tmp, "quorel.in"), 1)
    env = dict(os.environ, QUOREL_DATA_ROOT=examples)
    out = run([quorel], cwd=tmp, env=env)
    # Every protein of the list is used and loads whole: no message before the banner, and two
    # Q10P lines.
    lines = out.splitlines()
    check(lines[0].startswith(" random seed =") and "brenvik" in lines[1],
          "unexpected start of the output")
    figures = re.findall(r"^ Q10P: +([0-9.]+)$", out, re.M)
    check(len(figures) == 2 and all(0.5 < float(f) <= 1.0 for f in figures),
          "unexpected Q10P lines %s" % figures)
    n_listed = len(read(os.path.join(examples, "proteins.list")).split())
    check(read(os.path.join(examples, "quorel.in")).splitlines()[1].split()[0] == str(n_listed),
          "quorel.in does not use the whole protein list")

run([os.path.join(root, "workflows", "pairing-check"), "--sheetpair", sheetpair,
     os.path.join(root, "examples", "sheetpair")])
print("passed")
