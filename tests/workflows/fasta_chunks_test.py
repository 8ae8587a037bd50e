#!/usr/bin/env python3
"""workflows/fasta-chunks: a FASTA file cut into chunks, each predicted on its own, merged into
the very files one quorel-predict --fasta run over the whole file writes; the faults it stops on.

usage: fasta_chunks_test.py REPOSITORY_ROOT QUOREL_PREDICT
"""

import filecmp
import os
import subprocess
import sys

sys.dont_write_bytecode = True
from workflow_support import TempDir, check, need_programs, run  # noqa: E402

root, predict = sys.argv[1], sys.argv[2]
need_programs("psiblast", "makeblastdb", hint="Debian package ncbi-blast+")
script = os.path.join(root, "workflows", "fasta-chunks")
heldout = os.path.join(root, "examples", "fasta", "heldout.fasta")



def refused(command):
    """Runs a command that must fail with status 1; returns its standard error."""
    print("$ " + " ".join(command), flush=True)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(result.returncode == 1, "status %d, expected 1: %s" % (result.returncode, result.stderr))
    return result.stderr


with TempDir() as tmp:
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(tmp, "cache"),
               SECSTRUCT_SEQUENCE_SOURCE=os.path.join(tmp, "no-package"))
    env.pop("QUOREL_MODELS", None)
    # The five shortest held-out chains, wrapped as in the example file.
    with open(heldout) as f:
        records = [">" + r for r in f.read().split(">")[1:]]
    small = sorted(records, key=len)[:5]
    fasta = os.path.join(tmp, "small.fasta")
    with open(fasta, "w") as f:
        f.write("".join(small))
    chunks = os.path.join(tmp, "chunks")
    run([script, "--prepare", "-n", "2", "-o", chunks, fasta])
    for k in ("1", "2"):
        run([script, "--run-chunk", chunks, k, "--quorel-predict", predict], env=env)
    # A chunk whose run was stopped before its outputs were complete is not started over: run
    # again it goes on, and here, where the stopped run had other settings, it is refused.
    stopped = os.path.join(chunks, "out-1", ".secstruct-run")
    with open(stopped, "w") as f:
        f.write("secstruct predict run (its results are not yet complete in this folder)\n"
                "models other\n")
    out = refused([script, "--run-chunk", chunks, "1", "--quorel-predict", predict])
    check("holds the unfinished results of a run with other settings (models: other there" in out,
          "a stopped chunk was started over: " + out)
    os.remove(stopped)
    run([script, "--merge", chunks, "-o", os.path.join(tmp, "merged")])
    run([predict, "--fasta", fasta, "-o", os.path.join(tmp, "whole")], env=env)
    names = sorted(os.listdir(os.path.join(tmp, "whole")))
    check(sorted(os.listdir(os.path.join(tmp, "merged"))) == names and len(names) == 13,
          "merged files differ from the whole run's: %s" % names)
    match, mismatch, errors = filecmp.cmpfiles(os.path.join(tmp, "merged"),
                                               os.path.join(tmp, "whole"), names, shallow=False)
    check(not mismatch and not errors, "merged files differ: %s %s" % (mismatch, errors))

    # Faults: a second merge into the same folder, a chunk without outputs, duplicate names.
    out = refused([script, "--merge", chunks, "-o", os.path.join(tmp, "merged")])
    check("merged exists" in out, "no refusal of an existing folder: " + out)
    # Chunks made by other models (their tables' "# made by" lines differ) are not merged.
    table = os.path.join(chunks, "out-2", "predictions.tsv")
    with open(table) as f:
        lines = f.read().splitlines(True)
    check(lines[0].startswith("# made by secstruct "), "no made-by line: " + lines[0])
    with open(table, "w") as f:
        f.write(lines[0].replace("quorel.model ", "quorel.model 0") + "".join(lines[1:]))
    out = refused([script, "--merge", chunks, "-o", os.path.join(tmp, "other")])
    check("chunks 1 and 2 were made by different programs or models" in out and
          not os.path.exists(os.path.join(tmp, "other")), "mixed models were merged: " + out)
    os.remove(table)
    out = refused([script, "--merge", chunks, "-o", os.path.join(tmp, "again")])
    check("chunk 2 has no outputs" in out and not os.path.exists(os.path.join(tmp, "again")),
          "a missing chunk was merged: " + out)
    with open(os.path.join(tmp, "twice.fasta"), "w") as f:
        f.write(small[0] + small[0])
    out = refused([script, "--prepare", "-n", "1", "-o", os.path.join(tmp, "c2"),
                   os.path.join(tmp, "twice.fasta")])
    check("has the same name as the record of line 1" in out, "duplicates accepted: " + out)
print("passed")
