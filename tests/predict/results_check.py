#!/usr/bin/env python3
"""Reads the results of `secstruct predict` as a researcher's tools do and checks them.

usage: results_check.py TSV_FOLDER JSON_FOLDER RECORDS

TSV_FOLDER holds a run's results with predictions.tsv (and --pairs), JSON_FOLDER the same run's
with --format json; RECORDS is the number of records predicted. Prints one line per fault and
exits 1 when there is any.
"""

import csv
import json
import math
import os
import sys
import xml.etree.ElementTree as ElementTree

SVG = "{http://www.w3.org/2000/svg}"
faults = []


def check(condition, text):
    if not condition:
        faults.append(text)


def strand_runs(string):
    return sum(1 for k, c in enumerate(string) if c == "E" and (k == 0 or string[k - 1] != "E"))


def pairs_in_report(path):
    """The number of pairs in a sheetpair report ("the predicted pair list:" line)."""
    with open(path) as f:
        lines = f.read().splitlines()
    if "the predicted pair list: " not in lines:
        return 0
    return lines[lines.index("the predicted pair list: ") + 1].count("[(")


def main():
    tsv_folder, json_folder, records = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(os.path.join(tsv_folder, "predictions.tsv"), newline="") as f:
        rows = list(csv.DictReader((line for line in f if not line.startswith("# made by")),
                                   delimiter="\t"))
    names = []
    for row in rows:
        if row["name"] not in names:
            names.append(row["name"])
        where = "%s %s" % (row["name"], row["position"])
        p = [float(row[k]) for k in ("p_H", "p_E", "p_C")]
        check(abs(sum(p) - 1.0) <= 2e-4, "%s: probabilities sum to %r" % (where, sum(p)))
        check("HEC"[p.index(max(p))] == row["ss"] == row["filter"],
              "%s: class %s, filter %s, probabilities %r" % (where, row["ss"], row["filter"], p))
        check(row["confidence"] in [str(k) for k in range(10)],
              "%s: confidence %r" % (where, row["confidence"]))
        for key in ("phi", "psi"):
            check(-180.0 <= float(row[key]) <= 180.0, "%s: %s %s" % (where, key, row[key]))
        check(0.0 <= float(row["rsa"]) <= 1.0, "%s: rsa %s" % (where, row["rsa"]))
    check(len(names) == records, "predictions.tsv holds %d proteins, not %d" % (len(names), records))

    # The same content as JSON.
    with open(os.path.join(json_folder, "predictions.json")) as f:
        document = json.load(f)
    residues = [(protein["name"], protein["original_name"], r)
                for protein in document["proteins"] for r in protein["residues"]]
    check(len(residues) == len(rows), "JSON: %d residues, TSV %d" % (len(residues), len(rows)))
    for (name, original, r), row in zip(residues, rows):
        check(name == row["name"] and original == row["original_name"],
              "JSON: %s/%s against %s/%s" % (name, original, row["name"], row["original_name"]))
        for key in ("p_H", "p_E", "p_C", "filter_E", "filter_C", "filter_H", "phi", "psi", "rsa"):
            check(math.isclose(r[key], float(row[key]), abs_tol=1e-9),
                  "JSON %s %d %s: %r against %s" % (name, r["position"], key, r[key], row[key]))
        check(r["confidence"] == int(row["confidence"]) and r["ss"] == row["ss"],
              "JSON %s %d: confidence or class differ" % (name, r["position"]))

    # Every picture parses as XML; one arrow per predicted strand, one arc per pair.
    strings = {}
    with open(os.path.join(tsv_folder, "predictions.fasta")) as f:
        for block in ("\n" + f.read()).split("\n>")[1:]:
            lines = block.splitlines()
            strings[lines[0].split()[0]] = "".join(lines[1:])
    originals = {row["name"]: row["original_name"] for row in rows}
    with open(os.path.join(tsv_folder, "index.html")) as f:
        page = f.read()
    for name in names:
        picture = os.path.join(tsv_folder, name + ".svg")
        try:
            root = ElementTree.parse(picture).getroot()
        except ElementTree.ParseError as error:
            faults.append("%s is not well-formed XML: %s" % (picture, error))
            continue
        check(root.tag == SVG + "svg", "%s: root %s" % (picture, root.tag))
        arrows = [g for g in root.iter(SVG + "g") if g.get("class") == "strand"]
        expected = strand_runs(strings[originals[name]])
        check(len(arrows) == expected,
              "%s: %d strand arrows for %d strands" % (picture, len(arrows), expected))
        arcs = [p for p in root.iter(SVG + "path") if (p.get("class") or "").startswith("pair ")]
        pairs = pairs_in_report(os.path.join(tsv_folder, name + ".sheetpair"))
        check(len(arcs) == pairs, "%s: %d arcs for %d pairs" % (picture, len(arcs), pairs))
        for arc in arcs:
            check(arc.get("class") in ("pair parallel", "pair antiparallel"),
                  "%s: arc class %s" % (picture, arc.get("class")))
        check('src="%s.svg"' % name in page, "index.html does not show %s.svg" % name)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
