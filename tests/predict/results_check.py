#!/usr/bin/env python3
"""Reads the results of `secstruct predict` as a researcher's tools do and checks them.

usage: results_check.py TSV_FOLDER JSON_FOLDER RECORDS

TSV_FOLDER holds a run's results with predictions.tsv and --pairs (pairs.tsv, NAME.sheetpair),
JSON_FOLDER the same run's with --format json; RECORDS is the number of records predicted. Prints one line per fault and
exits 1 when there is any.
"""

import csv
import json
import math
import re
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


DETAIL = re.compile(r"\[\((\d+),(\d+),(\d+)\),\((\d+),(\d+),(\d+)\),([^,]+),"
                    r"<(\d+),(\d+),(\d+),(\d+),(\d+)>\]")
DIRECTIONS = {2: "parallel", 1: "antiparallel", 0: "undetermined"}


def pairs_in_report(path, predicted):
    """The pairs of a sheetpair report (its "pairs in detail" line) as pairs.tsv gives them:
    strands, direction, the facing residues (beta-residue indices made positions through the E
    residues of the predicted string) and the score; none after a message."""
    with open(path) as f:
        lines = f.read().splitlines()
    heading = [k for k, line in enumerate(lines) if line.startswith(" the detail predicted pairs")]
    if not heading:
        return []
    beta = [k + 1 for k, c in enumerate(predicted) if c == "E"]
    pairs = []
    for m in DETAIL.finditer(lines[heading[0] + 1]):
        v = [int(x) if k != 6 else float(x) for k, x in enumerate(m.groups())]
        direction, a_start, a_end, b_start, b_end = v[7:]
        step = -1 if direction == 1 else 1
        aligned = ",".join("%d:%d" % (beta[i - 1], beta[b_start + step * (i - a_start) - 1])
                           for i in range(a_start, a_end + 1))
        pairs.append(("%d-%d" % (v[1], v[2]), "%d-%d" % (v[4], v[5]), DIRECTIONS[direction],
                      aligned, v[6]))
    return pairs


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

    # The strand pairs: pairs.tsv beside predictions.tsv, in each protein of the JSON.
    with open(os.path.join(tsv_folder, "pairs.tsv"), newline="") as f:
        pair_table = list(csv.DictReader((line for line in f if not line.startswith("# made by")),
                                         delimiter="\t"))
    pair_rows = {}
    for row in pair_table:
        pair_rows.setdefault(row["name"], []).append(row)
    check(set(pair_rows) <= set(names), "pairs.tsv names %r" % sorted(set(pair_rows) - set(names)))
    for protein in document["proteins"]:
        listed = [(str(p["pair"]), "%d-%d" % (p["strand_a"]["first"], p["strand_a"]["last"]),
                   "%d-%d" % (p["strand_b"]["first"], p["strand_b"]["last"]), p["direction"],
                   ",".join("%d:%d" % tuple(x) for x in p["aligned"]), p["score"])
                  for p in protein.get("pairs", [])]
        tabled = [(r["pair"], r["strand_a"], r["strand_b"], r["direction"], r["aligned"],
                   float(r["score"])) for r in pair_rows.get(protein["name"], [])]
        check("pairs" in protein, "JSON %s: no pairs" % protein["name"])
        check(listed == tabled, "JSON %s: pairs %r, pairs.tsv %r" % (protein["name"], listed,
                                                                      tabled))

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
        pairs = pairs_in_report(os.path.join(tsv_folder, name + ".sheetpair"),
                                strings[originals[name]])
        check(len(arcs) == len(pairs), "%s: %d arcs for %d pairs" % (picture, len(arcs), len(pairs)))
        # pairs.tsv: the report's pairs, numbered in its order.
        table = pair_rows.get(name, [])
        check([int(r["pair"]) for r in table] == list(range(1, len(table) + 1)),
              "pairs.tsv %s: pair numbers %r" % (name, [r["pair"] for r in table]))
        check(len(table) == len(pairs), "pairs.tsv %s: %d pairs, the report %d"
              % (name, len(table), len(pairs)))
        for r, (a, b, direction, aligned, score) in zip(table, pairs):
            check((r["strand_a"], r["strand_b"], r["direction"], r["aligned"]) ==
                  (a, b, direction, aligned),
                  "pairs.tsv %s %s: %r, the report %r" % (name, r["pair"], r, (a, b, direction,
                                                                             aligned)))
            check(math.isclose(float(r["score"]), score, rel_tol=1e-5, abs_tol=1e-6),
                  "pairs.tsv %s %s: score %s, the report %r" % (name, r["pair"], r["score"], score))
        for arc in arcs:
            check(arc.get("class") in ("pair parallel", "pair antiparallel"),
                  "%s: arc class %s" % (picture, arc.get("class")))
        check('src="%s.svg"' % name in page, "index.html does not show %s.svg" % name)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
