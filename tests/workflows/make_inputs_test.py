#!/usr/bin/env python3
"""End to end: workflows/make-inputs turns the structures of a small Debian package into trainer
files and sheetpair files that are the same as the committed example set's, in the shapes the
trainer and sheetpair read; the profiles made through secstruct profiles (the one profile
search) are psiblast's against the chains' sequences.

usage: make_inputs_test.py REPOSITORY_ROOT [SHEETPAIR [SECSTRUCT]]
"""

import glob
import os
import shutil
import sys

sys.dont_write_bytecode = True
from workflow_support import TempDir, check, need_programs, read, run, skip  # noqa: E402

root = sys.argv[1]
sheetpair = sys.argv[2] if len(sys.argv) > 2 else None
# The secstruct program that makes the profiles (make-inputs finds its own when not given).
secstruct = ["--secstruct", sys.argv[3]] if len(sys.argv) > 3 else []
need_programs("mkdssp", "makeblastdb", "psiblast",
              hint="Debian packages dssp and ncbi-blast+; scripts/deps --workflows installs them")
structures = sorted(glob.glob("/usr/share/doc/mustang-testdata/examples/pdbs/*.pdb"))
if not structures:
    skip("no structures of Debian package mustang-testdata (scripts/deps --workflows installs it)")
examples = os.path.join(root, "examples")

with TempDir() as tmp:
    data = os.path.join(tmp, "data")
    hbm = os.path.join(tmp, "hbm")
    # The first file again at the end: its chain is a copy and must be left out.
    # The cluster table when mmseqs2 is installed (it is optional for these tests).
    clusters = shutil.which("mmseqs") is not None
    out = run([os.path.join(root, "workflows", "make-inputs"), "-o", data, "--hbm-dir", hbm,
               "--noisy-upstream"] + secstruct + (["--clusters"] if clusters else []) + structures
              + structures[:1])
    names = read(os.path.join(data, "proteins.list")).split()
    # Chains of at least 30 residues, in file order; the other files' chains are shorter.
    check(names == ["1paaK", "1sp2M", "1zaa1A", "1zfdN", "2drp1J", "3znfG", "5znfH"],
          "unexpected protein list %s" % names)
    check(out.startswith("7 chains, 218 residues"), "unexpected summary: " + out)
    if clusters:
        # One line per chain in list order; clusters numbered by their first chain. The four
        # chains that share a cluster in the example set share one here too.
        table = [line.split("\t") for line in read(os.path.join(data, "clusters.tsv"))
                 .splitlines()]
        check(table[0] == ["name", "cluster"] and [row[0] for row in table[1:]] == names,
              "unexpected clusters.tsv %s" % table)
        numbers = [int(row[1]) for row in table[1:]]
        check(all(n <= max(numbers[:k], default=0) + 1 for k, n in enumerate(numbers)) and
              numbers[0] == 1 and len({numbers[names.index(n)] for n in
                                       ("1paaK", "1sp2M", "1zaa1A", "1zfdN")}) == 1,
              "unexpected cluster numbers %s" % numbers)
    else:
        print("mmseqs not installed (Debian package mmseqs2): clusters.tsv not checked")
    sources = read(os.path.join(data, "sources.tsv")).splitlines()
    check(len(sources) == 8 and sources[1].startswith("1paaK\t"), "unexpected sources.tsv")

    for name in names:
        # Same structures, names and seed: the same files as in the committed example set.
        for sub, ending in (("dssp_data", ""), ("observed", ".uprout"), ("observed", ".bridges")):
            made = read(os.path.join(data, sub, name + ending))
            shipped = read(os.path.join(examples, "quorel", sub, name + ending))
            check(made == shipped, "%s/%s%s differs from the example set's" % (sub, name, ending))
        # The true pairs are the example set's; its matrix files are predictions, where
        # make-inputs writes the stand-in (read by sheetpair below).
        made = os.path.join(hbm, name + ".pairs")
        shipped = os.path.join(examples, "sheetpair", name + ".pairs")
        check(os.path.exists(made) and read(made) == read(shipped),
              "%s.pairs differs from the example set's" % name)

        # The three trainer files agree line by line on the residue letters; the profile is
        # psiblast's PSSM with the three header lines the trainer skips.
        structure = [line.split() for line in read(os.path.join(data, "dssp_data", name))
                     .splitlines()]
        profile = read(os.path.join(data, "new_prf", name + ".mat")).splitlines()
        upstream = read(os.path.join(data, "uprout", name + ".uprout")).splitlines()
        observed = read(os.path.join(data, "observed", name + ".uprout")).splitlines()
        check(profile[0].strip() == "" and profile[1].startswith("Last position-specific")
              and profile[2].split()[:3] == ["A", "R", "N"], "%s.mat: unexpected header" % name)
        for k, tokens in enumerate(structure):
            check(len(tokens) == 4 and tokens[3] in ("H", "E", "C"),
                  "dssp_data/%s line %d: %r" % (name, k + 1, tokens))
            prf = profile[3 + k].split()
            upr = upstream[1 + k].split()
            check(prf[1] == tokens[1] and len(prf) >= 22 and all(
                v.lstrip("-").isdigit() for v in prf[2:22]), "%s.mat line %d" % (name, 4 + k))
            check(upr[1] == tokens[1] and len(upr) == 11 and upr[0] == str(k + 1),
                  "%s.uprout line %d" % (name, 2 + k))
            phi, psi = float(upr[3]), float(upr[4])
            check(-180 <= phi < 180 and -180 <= psi < 180 and float(upr[10]) >= 0,
                  "%s.uprout line %d: values out of range" % (name, 2 + k))
            # The observed file: the same layout; an undefined angle is 360 (at the chain's
            # ends: phi of the first residue, psi of the last).
            obs = observed[1 + k].split()
            check(obs[:3] == upr[:3] and len(obs) == 11, "observed/%s.uprout line %d"
                  % (name, 2 + k))
            phi, psi = float(obs[3]), float(obs[4])
            check(all(-180 <= v <= 180 or v == 360 for v in (phi, psi)) and
                  (k > 0 or phi == 360) and (k < len(structure) - 1 or psi == 360),
                  "observed/%s.uprout line %d: %r" % (name, 2 + k, obs))

    # Every chain of these files has two strands or more; sheetpair reads each file.
    check(sorted(os.listdir(hbm)) == sorted(n + e for n in names for e in (".hbm", ".pairs")),
          "unexpected sheetpair files %s" % sorted(os.listdir(hbm)))
    if sheetpair:
        for name in names:
            run([sheetpair, os.path.join(hbm, name + ".hbm")])

    # Without --noisy-upstream and --clusters a rerun writes no upstream files nor cluster table
    # and removes the earlier ones, which belong to the earlier chains.
    run([os.path.join(root, "workflows", "make-inputs"), "-o", data] + secstruct +
        [next(path for path in structures if path.endswith("/1paa.pdb"))])
    check(not os.path.exists(os.path.join(data, "uprout")) and
          not os.path.exists(os.path.join(data, "clusters.tsv")) and
          read(os.path.join(data, "proteins.list")).split() == names[:1],
          "a rerun without --noisy-upstream and --clusters left uprout/, clusters.tsv or "
          "other chains")

    # A file without any amino-acid chain long enough gives no protein and an error.
    run([os.path.join(root, "workflows", "make-inputs"), "-o", os.path.join(tmp, "none"),
         structures[0], "--min-length", "1000"] + secstruct, expect_status=1)
    check(not os.path.exists(os.path.join(tmp, "none", "proteins.list")),
          "a failed run left a protein list")
print("passed")
