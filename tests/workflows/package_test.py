#!/usr/bin/env python3
"""The package secstruct of the scripts: its FASTA reader and writer, its program look-up, the
residues' maximum areas and its reader of the trainer's run summary.

usage: package_test.py REPOSITORY_ROOT
"""

import json
import math
import os
import stat
import sys

sys.dont_write_bytecode = True
from workflow_support import TempDir, check  # noqa: E402

root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "python"))
from secstruct import areas, fasta, programs, quorelrun, tools  # noqa: E402


def write(path, text):
    with open(path, "w", newline="") as f:
        f.write(text)


with TempDir() as tmp:
    path = os.path.join(tmp, "in.fasta")

    # FASTA files that read: (text, records as (name, sequence)).
    for text, records in [
        (">a one\nMK\nV \n>b\n\nQQ\n", [("a", "MKV"), ("b", "QQ")]),
        ("\ufeff>a\nM\n", [("a", "M")]),
        ("\n  \n>a\r\nMK\r\nL", [("a", "MKL")]),
        ("", []),
    ]:
        write(path, text)
        got = fasta.read_fasta(path)
        check(got == records, "%r read as %r, not %r" % (text, got, records))
    # A record's text is kept as it stands, line ends included.
    write(path, ">a x\r\nMK\r\n\r\n>b\nQ")
    got = [(r.name, r.text, r.line) for r in fasta.read_records(path)]
    check(got == [("a", ">a x\r\nMK\r\n\r\n", 1), ("b", ">b\nQ", 4)], "records %r" % got)

    # FASTA files that do not read: (text, line, what); secstruct.tools reports them as ToolError.
    for text, line, what in [
        ("MK\n>a\nM\n", 1, fasta.STRAY_TEXT),
        ("\n>a\nM\n>\nK\n", 4, fasta.NO_NAME),
    ]:
        write(path, text)
        try:
            fasta.read_fasta(path)
            check(False, "%r was read" % text)
        except fasta.FastaError as error:
            check((error.line, error.what) == (line, what), "%r: %s" % (text, error))
        try:
            tools.read_fasta(path)
            check(False, "%r was read by tools.read_fasta" % text)
        except tools.ToolError as error:
            check(str(error) == "%s line %d: %s" % (path, line, what), str(error))

    # Written in lines of 60 letters, and read back the same.
    entries = [("long", "ACDEFGHIKLMNPQRSTVWY" * 7), ("short", "MK")]
    fasta.write_fasta(path, entries)
    with open(path) as f:
        lengths = [len(line) - 1 for line in f if not line.startswith(">")]
    check(lengths == [60, 60, 20, 2], "line lengths %r" % lengths)
    check(fasta.read_fasta(path) == entries, "the written file reads otherwise")

    # The program look-up: the option, else the variable, else the checkout's build folder,
    # else the PATH; files that cannot run are passed over.
    def program(*parts, runnable=True):
        target = os.path.join(tmp, *parts)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        write(target, "#!/bin/sh\n")
        os.chmod(target, stat.S_IRWXU if runnable else stat.S_IRUSR | stat.S_IWUSR)
        return target

    programs.CHECKOUT = os.path.join(tmp, "checkout")
    option = program("option", "sheetpair")
    variable = program("variable", "sheetpair")
    built = program("checkout", "build", "sheetpair", "sheetpair")
    on_path = program("path", "sheetpair")
    not_runnable = program("not-runnable", "sheetpair", runnable=False)
    os.environ["PATH"] = os.path.join(tmp, "path")
    for given, environment, expected in [
        (option, variable, option),
        (None, variable, variable),
        (not_runnable, None, built),
        (os.path.join(tmp, "missing"), not_runnable, built),
    ]:
        if environment:
            os.environ["SHEETPAIR"] = environment
        else:
            os.environ.pop("SHEETPAIR", None)
        found = programs.find("sheetpair", given)
        check(found == expected, "found %s, not %s (option %s, SHEETPAIR %s)"
              % (found, expected, given, environment))
    os.remove(built)
    os.environ.pop("SHEETPAIR", None)
    check(programs.find("sheetpair") == on_path, "not taken from the PATH")
    os.remove(on_path)
    check(programs.find("sheetpair") is None, "found a program that is not there")
    check(programs.not_found("sheetpair") ==
          "sheetpair not found: build it (scripts/build build) or name it with --sheetpair",
          programs.not_found("sheetpair"))

# The maximum areas are the programs' table with its rule for other letters (as
# tests/quorel/features_test.cpp has them for the trainer).
for letter, area in (("R", 271), ("I", 210), ("G", 136), ("B", 183), ("Z", 286), ("X", 209.7),
                     ("a", 209.7), ("0", 209.7)):
    check(areas.maximum_area(letter) == area, "maximum area of %r: %r, not %r"
          % (letter, areas.maximum_area(letter), area))
check(list(areas.MAXIMUM_AREA) == list("RKDENQHYWSTGPAMCFLVI"), "the table's letters")

# The trainer's run summary (quorel.summary.json; a real one is read in crossval_test.py): an
# empty set's accuracy, null, reads as nan; a missing or foreign file is a SummaryError naming it.
with TempDir() as tmp:
    phase = {"epochs": [{"epoch": 1, "train": 0.5, "validation": 0.25, "test": None}],
             "epoch_value": 2, "stopped_early": False, "best_epoch": 1, "best_validation": 0.25,
             "test": None}
    write(os.path.join(tmp, quorelrun.RUN_SUMMARY),
          json.dumps({"format": 1, "phases": {"main": phase, "filter": phase}}))
    summary = quorelrun.run_summary(tmp)
    main = summary["phases"]["main"]
    check(main["best_validation"] == 0.25 and math.isnan(main["test"]) and
          math.isnan(main["epochs"][0]["test"]) and main["epochs"][0]["train"] == 0.5,
          "summary read as %r" % main)
    for text in (None, "{", "[1, 2]", '{"phases": {"main": {"epochs": 3}}}'):
        path = os.path.join(tmp, quorelrun.RUN_SUMMARY)
        if text is None:
            os.remove(path)
        else:
            write(path, text)
        try:
            quorelrun.run_summary(tmp)
            check(False, "%r read as a summary" % text)
        except quorelrun.SummaryError as error:
            check(path in str(error), "the message names no file: %s" % error)
print("passed")
