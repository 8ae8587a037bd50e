"""Sequence clusters and relatives (mmseqs, Debian package mmseqs2), the clusters table, and
folds and early-stopping sets of whole clusters."""

import os
import subprocess

from secstruct.fasta import write_fasta
from secstruct.tools import ToolError


# mmseqs2 settings of the clusters: every pair of chains whose alignment reaches an E-value of
# 1e-3 at the highest sensitivity, whatever the identity or coverage, is linked, and a cluster
# is a connected group of links, so that no chain has a relative outside its cluster. One
# thread, so that the table is the same on every run.
MMSEQS_CLUSTER = ["--min-seq-id", "0", "-c", "0", "-e", "1e-3", "-s", "7.5",
                  "--cluster-mode", "1", "--threads", "1"]


def cluster_sequences(entries, work_dir):
    """Clusters (name, sequence) entries with mmseqs2 easy-cluster (MMSEQS_CLUSTER). Returns
    {name: the name of its cluster's representative}."""
    fasta = os.path.join(work_dir, "cluster.fasta")
    write_fasta(fasta, entries)
    prefix = os.path.join(work_dir, "cluster")
    result = subprocess.run(["mmseqs", "easy-cluster", fasta, prefix,
                             os.path.join(work_dir, "cluster-tmp"), "-v", "1"] + MMSEQS_CLUSTER,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise ToolError("mmseqs easy-cluster failed: " + result.stdout.strip()[-300:])
    representative = {}
    with open(prefix + "_cluster.tsv") as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2:
                representative[fields[1]] = fields[0]
    missing = [name for name, _ in entries if name not in representative]
    if missing:
        raise ToolError("mmseqs left chains out of its clusters: " + " ".join(missing[:5]))
    return representative


# mmseqs2 settings of the all-against-all search that links relatives in large sets: every hit
# with an E-value of 1e-3 or less at the highest sensitivity, whatever the identity or coverage,
# up to 2,000 candidates per query (the prefilter's default of 300 can crowd out relatives of a
# sequence with many near-copies).
MMSEQS_SEARCH = ["-e", "1e-3", "-s", "7.5", "--max-seqs", "2000"]


def search_relatives(entries, work_dir, threads=1, settings=MMSEQS_SEARCH):
    """Searches every (name, sequence) entry against all of them with mmseqs2 easy-search.
    Returns the hits between two different entries as (query, target, E-value, identity) in
    the search's order. Unlike easy-cluster's cascade, which searches only the
    representatives of earlier steps, every sequence is a query, so every significant pair is
    found that the prefilter passes; the hits do not depend on the thread count."""
    fasta = os.path.join(work_dir, "search.fasta")
    write_fasta(fasta, entries)
    hits_path = os.path.join(work_dir, "search.m8")
    result = subprocess.run(["mmseqs", "easy-search", fasta, fasta, hits_path,
                             os.path.join(work_dir, "search-tmp"), "-v", "1",
                             "--threads", str(threads),
                             "--format-output", "query,target,evalue,pident"] + settings,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise ToolError("mmseqs easy-search failed: " + result.stdout.strip()[-300:])
    known = {name for name, _ in entries}
    hits = []
    with open(hits_path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if len(fields) != 4 or fields[0] not in known or fields[1] not in known:
                raise ToolError("%s line %d: unexpected mmseqs hit %r" % (hits_path, number,
                                                                         line.strip()))
            if fields[0] != fields[1]:
                hits.append((fields[0], fields[1], float(fields[2]), float(fields[3])))
    return hits


def linked_groups(names, pairs):
    """The connected groups of `names` linked by `pairs` (name, name, ...): {name: the first
    name of its group in `names` order}, the form write_clusters reads."""
    parent = {name: name for name in names}

    def root(name):
        while parent[name] != name:
            parent[name] = parent[parent[name]]
            name = parent[name]
        return name

    order = {name: k for k, name in enumerate(names)}
    for pair in pairs:
        a, b = root(pair[0]), root(pair[1])
        if a != b:
            # The group's root is always its first name.
            if order[a] < order[b]:
                parent[b] = a
            else:
                parent[a] = b
    return {name: root(name) for name in names}


def write_clusters(path, names, representative):
    """clusters.tsv: one line per chain in list order, its name and its cluster's number;
    clusters are numbered 1, 2, ... in the order of their first chain in the list."""
    numbers = {}
    with open(path, "w") as f:
        f.write("name\tcluster\n")
        for name in names:
            number = numbers.setdefault(representative[name], len(numbers) + 1)
            f.write("%s\t%d\n" % (name, number))
    return len(numbers)


def read_clusters(path):
    """{name: cluster number} from clusters.tsv."""
    clusters = {}
    with open(path) as f:
        lines = f.read().splitlines()
    if not lines or lines[0].split("\t") != ["name", "cluster"]:
        raise ToolError("%s: not a cluster table (first line: name, cluster)" % path)
    for k, line in enumerate(lines[1:], 2):
        fields = line.split("\t")
        if len(fields) != 2 or not fields[1].isdigit():
            raise ToolError("%s line %d: expected a name and a cluster number" % (path, k))
        clusters[fields[0]] = int(fields[1])
    return clusters


def cluster_folds(names, clusters, k):
    """Cuts the chains `names` into k folds that keep every sequence cluster whole: the
    clusters, largest first (ties: the first in `names` first), each go to the fold with the
    fewest chains so far (ties: the lowest fold). Returns the fold number 1..k of each name.
    A name missing from `clusters` is a cluster of its own."""
    members = {}
    for name in names:
        members.setdefault(clusters.get(name, ("alone", name)), []).append(name)
    order = sorted(members.values(), key=lambda group: -len(group))  # stable: list order
    sizes = [0] * k
    fold_of = {}
    for group in order:
        fold = min(range(k), key=lambda f: (sizes[f], f))
        sizes[fold] += len(group)
        for name in group:
            fold_of[name] = fold + 1
    return [fold_of[name] for name in names]


def split_validation(names, clusters, share=0.1):
    """(training, validation) of `names`: whole clusters, in list order, go to validation
    while they fit in `share` of the chains (at least one chain)."""
    wanted = max(1, int(round(share * len(names))))
    groups = {}
    for name in names:
        groups.setdefault(clusters[name], []).append(name)
    held = set()
    for group in groups.values():
        if len(held) + len(group) <= wanted:
            held.update(group)
    return [n for n in names if n not in held], [n for n in names if n in held]
