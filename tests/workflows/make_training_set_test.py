#!/usr/bin/env python3
"""workflows/make-training-set on a small set of chains in the export files' form (one real chain
of the structure database and chains made from it), and on a handful of the real database's
chains when python3-promod3 is installed: the trainer's files, the split that keeps relatives
together and example-set relatives out of test and validation, the profile queue and a stub of
the profile command, resuming after a kill.

usage: make_training_set_test.py REPOSITORY_ROOT
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
from workflow_support import TempDir, check, need_programs, read, run  # noqa: E402

root = sys.argv[1]
need_programs("mkdssp", "mmseqs", hint="Debian packages dssp and mmseqs2; scripts/deps "
                                       "--workflows installs them")
tool = os.path.join(root, "workflows", "make-training-set")
sys.path.insert(0, os.path.join(root, "python"))
from secstruct import bridgefiles, clustering, fasta, mkdssp, tools, upstreamfiles  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data",
                       "structure-db-1Y0N_A.chain")


def read_fixture():
    header, rows = {}, []
    for line in read(FIXTURE).splitlines():
        if line.startswith("#"):
            continue
        if "\t" in line:
            key, value = line.split("\t")
            header[key] = value
        else:
            rows.append(line.split(" "))
    return header, rows


HEADER, ROWS = read_fixture()


def export_text(entry, pdb_id, chain, sequence, rows):
    """An export file of the fixture's backbone (rows) under another name and sequence."""
    lines = ["entry\t%d" % entry, "id\t%s" % pdb_id, "chain\t%s" % chain, "first\t1",
             "length\t%d" % len(rows), "sequence\t%s" % sequence,
             "dssp\t%s" % "".join(row[2] for row in rows)]
    for k, (row, letter) in enumerate(zip(rows, sequence), 1):
        lines.append(" ".join([str(k), letter] + row[2:]))
    return "\n".join(lines) + "\n"


def marked(rows, x):
    """The rows with the first N atom's x set to a value the mkdssp stub below looks for."""
    return [rows[0][:6] + [x] + rows[0][7:]] + rows[1:]


def table(path):
    lines = read(path).splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]


def names_of(path):
    return read(path).split()


def refused(command, expected):
    print("$ " + " ".join(command), flush=True)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(result.returncode == 1 and expected in result.stderr,
          "expected status 1 and %r, got %d: %s" % (expected, result.returncode, result.stderr))


fixture_sequence = HEADER["sequence"]
rng = random.Random(7)
letters = "ACDEFGHIKLMNPQRSTVWY"
examples = dict(tools.read_fasta(os.path.join(root, "models",
                                                     "example-sequences.fasta")))
related = list(fixture_sequence)
for k in (5, 14, 22, 33, 41):
    related[k] = "W" if related[k] != "W" else "Y"
chains = [  # (id, chain, sequence, rows)
    ("1Y0N", "A", fixture_sequence, ROWS),
    ("9REL", "B", "".join(related), ROWS),                 # a relative of 1Y0N_A
    ("1Y0N", "A", None, ROWS),                             # the same name again
    ("7EXA", "A", examples["1d4v2A"], ROWS[:43]),          # an example-set chain's sequence
    ("6FAI", "A", None, marked(ROWS, "777.00")),           # mkdssp fails on it (stub below)
] + [("8U%02d" % k, "C", None, marked(ROWS, "666.00") if k == 3 else ROWS)
     for k in range(7)]                                    # unrelated chains
dropped = [("2SHO", "A", fixture_sequence[:39], ROWS[:39]),
           ("2LON", "A", fixture_sequence + "A", ROWS + [ROWS[-1]]),
           ("2ODD", "A", fixture_sequence[:20] + "X" + fixture_sequence[21:], ROWS)]

with TempDir() as tmp:
    data = os.path.join(tmp, "data")
    os.makedirs(os.path.join(data, "export"))
    for entry, (pdb_id, chain, sequence, rows) in enumerate(chains + dropped):
        sequence = sequence or "".join(rng.choice(letters) for _ in rows)
        with open(os.path.join(data, "export", "%05d.chain" % entry), "w") as f:
            f.write(export_text(entry, pdb_id, chain, sequence, rows))

    # mkdssp fails on 6FAI_A's marked backbone and, while PAUSE names an existing file,
    # sleeps on 8U03_C's, so that the run can be killed there.
    bin_dir = os.path.join(tmp, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "mkdssp"), "w") as f:
        f.write('#!/bin/sh\nfor a; do pdb_in="$last"; last="$a"; done\n'
                'if grep -q " 777.000" "$pdb_in"; then echo "stub: cannot read" >&2; exit 1; fi\n'
                'if [ -n "$PAUSE" ] && [ -e "$PAUSE" ] && grep -q " 666.000" "$pdb_in"; then\n'
                '  touch "$PAUSE.started"; sleep 60; fi\n'
                'exec %s "$@"\n' % shutil.which("mkdssp"))
    os.chmod(os.path.join(bin_dir, "mkdssp"), 0o755)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
    # Four example-set chains; the default is all 97 (as in the real database's run below).
    example_fasta = os.path.join(tmp, "examples.fasta")
    fasta.write_fasta(example_fasta, [(n, examples[n]) for n in
                                             ("1d4v2A", "ltC", "1azzbB", "1jma1B")])
    common = ["-o", data, "--max-length", "46", "--test", "2", "--validation", "2",
              "--seed", "3", "--examples", example_fasta]

    # A stage whose input is missing says which stage to run; nothing is written.
    refused([tool, "split"] + common, "chains.tsv not found: run the select stage first")
    check(sorted(os.listdir(data)) == ["export"], "a refused stage wrote files")

    # Selection: names, what is dropped and why.
    out = run([tool, "select", "cluster", "split", "queue"] + common, env=env)
    chains = table(os.path.join(data, "chains.tsv"))
    names = [row["name"] for row in chains]
    check(names == ["1Y0N_A", "9REL_B", "1Y0N_A_2", "7EXA_A", "6FAI_A"] +
          ["8U%02d_C" % k for k in range(7)], "unexpected chains %s" % names)
    check([(row["entry"], row["reason"]) for row in table(os.path.join(data, "dropped.tsv"))]
          == [("12", "shorter than 40 residues"), ("13", "longer than 46 residues"),
              ("14", "letters other than the 20 standard ones (X)")],
          "unexpected dropped.tsv")

    # The split: relatives never straddle splits, no test or validation chain is related to an
    # example-set chain, one chain per drawn cluster, training in rounds; the same seed gives
    # the same split.
    clusters = clustering.read_clusters(os.path.join(data, "clusters.tsv"))
    check(clusters["1Y0N_A"] == clusters["9REL_B"] and len(set(clusters.values())) == 11,
          "unexpected clusters %s" % clusters)
    example_rows = table(os.path.join(data, "example-clusters.tsv"))
    check([(row["example"], row["cluster"] != "-") for row in example_rows] ==
          [("1azzbB", False), ("1d4v2A", True), ("1jma1B", False), ("ltC", False)] and
          {row["cluster"] for row in example_rows} == {"-", str(clusters["7EXA_A"])},
          "unexpected example-clusters.tsv %s" % [r for r in example_rows if r["cluster"] != "-"])

    def check_split(seed, expect_left_out=None):
        rows = table(os.path.join(data, "split.tsv"))
        split = {row["name"]: row["split"] for row in rows}
        check(sorted(split) == sorted(names), "split.tsv does not hold every chain once")
        check([row["split"] for row in rows][:4] == ["test"] * 2 + ["validation"] * 2,
              "seed %d: not two test and two validation chains first" % seed)
        check(split["7EXA_A"] == "train", "seed %d: the example relative is in %s"
              % (seed, split["7EXA_A"]))
        pair = sorted(split[n] for n in ("1Y0N_A", "9REL_B"))
        check(pair == ["train", "train"] or pair in (["left-out", "test"],
                                                     ["left-out", "validation"]),
              "seed %d: relatives 1Y0N_A and 9REL_B fall into %s" % (seed, pair))
        if expect_left_out is not None:
            check(pair.count("left-out") == expect_left_out, "seed %d: %s" % (seed, pair))
        train = [row["name"] for row in rows if row["split"] == "train"]
        first_round = len({clusters[n] for n in train})
        check(len({clusters[n] for n in train[:first_round]}) == first_round,
              "seed %d: a second chain of a cluster comes before the first of another" % seed)
        sources = table(os.path.join(data, "sources.tsv"))
        check([(r["name"], r["split"], r["cluster"]) for r in sources] ==
              [(n, split[n], str(clusters[n])) for n in names], "sources.tsv disagrees")
        return [row["name"] for row in rows if row["split"] != "left-out"]

    queued = check_split(3)
    first = read(os.path.join(data, "split.tsv"))
    # Seeds that draw the relatives' cluster and ones that leave it to training.
    drawn = []
    for seed in range(4, 12):
        run([tool, "split", "-o", data, "--test", "2", "--validation", "2", "--seed", str(seed)])
        check_split(seed)
        drawn.append("left-out" in read(os.path.join(data, "split.tsv")))
    check(any(drawn) and not all(drawn), "seeds 4 to 11 never or always draw 1Y0N_A's cluster")
    run([tool, "split"] + common)
    check(read(os.path.join(data, "split.tsv")) == first, "the same seed gave another split")
    queue = tools.read_fasta(os.path.join(data, "profiles-queue.fasta"))
    sequence_of = {row["name"]: row["sequence"] for row in chains}
    check(queue == [(n, sequence_of[n]) for n in queued], "the queue is not in split order")

    # The per-chain files, in two parts: the stored states and angles, mkdssp's bridges of the
    # hairpin, and the chain mkdssp fails on left out with its message.
    run([tool, "dssp", "--part", "1/2"] + common, env=env)
    made = [n for n in queued if os.path.exists(os.path.join(data, "dssp_data", n))]
    check(made == [n for n in queued[0::2] if n != "6FAI_A"], "part 1/2 made %s" % made)
    out = run([tool, "dssp", "-j", "2", "--part", "2/2"] + common, env=env)
    failed = os.listdir(os.path.join(data, "dssp-failed"))
    check(failed == ["6FAI_A"] and "stub: cannot read" in
          read(os.path.join(data, "dssp-failed", "6FAI_A")) and
          not os.path.exists(os.path.join(data, "dssp_data", "6FAI_A")),
          "the chain mkdssp fails on was not recorded and left out")
    structure = [line.split() for line in read(os.path.join(data, "dssp_data", "1Y0N_A"))
                 .splitlines()]
    check(structure[0] == ["1", "E", "A", "C"] and "".join(t[3] for t in structure) ==
          "CCCHHHHHHHHHHHHHCCCEEEEECCCCCCEEEEEHHHCCHHHCCC", "dssp_data/1Y0N_A: %r" % structure)
    observed = upstreamfiles.read_upstream(os.path.join(data, "observed", "1Y0N_A.uprout"))
    check(observed[0] == ("E", 360.0, 136.71, 202.0) and observed[1] == ("T", -59.59, 132.24, 42.0)
          and observed[-1][2] == 360.0 and observed[-1][1] == float(ROWS[-1][3]),
          "observed/1Y0N_A.uprout: %r %r" % (observed[:2], observed[-1]))
    bridges = bridgefiles.read_bridges(os.path.join(data, "observed", "1Y0N_A.bridges"))
    pairs = [(k, p[0], label) for k, (p, label) in enumerate(zip(bridges.partners,
                                                                bridges.labels), 1) if p[0]]
    check(pairs == [(k, 55 - k, "A ") for k in list(range(20, 25)) + list(range(31, 36))] and
          bridges.sequence == fixture_sequence and bridges.eight_state[19:24] == "EEEEE",
          "observed/1Y0N_A.bridges: %r" % pairs)

    # The profiles: a stub of secstruct profiles that makes the first records' files only,
    # then all of them; assemble lists the chains that have every file, in queue order.
    stub = os.path.join(bin_dir, "secstruct")
    with open(stub, "w") as f:
        f.write("#!%s\nimport os, sys\n"
                "assert sys.argv[1] == 'profiles' and sys.argv[3] == '-o' and sys.argv[5] == '-j'\n"
                "names = [l[1:].split()[0] for l in open(sys.argv[2]) if l.startswith('>')]\n"
                "os.makedirs(sys.argv[4], exist_ok=True)\n"
                "count = int(os.environ.get('STUB_RECORDS', len(names)))\n"
                "for name in names[:count]:\n"
                "    open(os.path.join(sys.argv[4], name + '.mat'), 'a').close()\n"
                "sys.exit(2 if count < len(names) else 0)\n"
                % sys.executable)
    os.chmod(stub, 0o755)
    # Failed records (status 2): the others are assembled, and the run ends with status 2.
    out = run([tool, "profiles", "assemble", "--secstruct", stub] + common,
              env=dict(env, STUB_RECORDS="5"), expect_status=2)
    # 6FAI_A has no mkdssp files; 7EXA_A, a training chain related to an example chain, is kept
    # out of every list.
    with_files = [n for n in queued if n not in ("6FAI_A", "7EXA_A")]
    check(names_of(os.path.join(data, "proteins.list")) == [n for n in queued[:5]
                                                              if n in with_files],
          "assemble listed chains without a profile")
    out = run([tool, "profiles", "assemble", "-j", "2", "--secstruct", stub] + common, env=env)
    check(names_of(os.path.join(data, "proteins.list")) == with_files and
          names_of(os.path.join(data, "test.list")) == queued[:2] and
          names_of(os.path.join(data, "validation.list")) == queued[2:4] and
          names_of(os.path.join(data, "train.list")) == [n for n in queued[4:] if n in with_files],
          "unexpected lists after assemble")
    check("1 mkdssp failed" in out and "1 training chains related to an example chain" in out and "all" in out and
          read(os.path.join(data, "summary.txt")) == out, "unexpected summary: " + out)
    with open(stub, "w") as f:
        f.write("#!/bin/sh\nexit 3\n")
    refused([tool, "profiles", "--secstruct", stub] + common, "ended with status 3")

    # Resuming: a killed run leaves temporaries only, never a file that looks whole; the rerun
    # removes them and finishes; finished chains are not made again.
    victim = "8U03_C"
    files = [os.path.join(data, "dssp_data", victim),
             os.path.join(data, "observed", victim + ".uprout"),
             os.path.join(data, "observed", victim + ".bridges")]
    for path in files:
        os.remove(path)
    with open(files[2] + ".part-99999", "w") as f:
        f.write(read(os.path.join(data, "observed", "1Y0N_A.bridges"))[:300])
    kept = os.stat(os.path.join(data, "dssp_data", "1Y0N_A")).st_mtime_ns
    pause = os.path.join(tmp, "pause")
    with open(pause, "w"):
        pass
    print("$ %s dssp (killed while mkdssp runs on %s)" % (tool, victim), flush=True)
    process = subprocess.Popen([tool, "dssp"] + common, env=dict(env, PAUSE=pause),
                               start_new_session=True)
    deadline = time.time() + 30
    while not os.path.exists(pause + ".started") and time.time() < deadline:
        check(process.poll() is None, "the run ended before mkdssp reached %s" % victim)
        time.sleep(0.05)
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    check(not any(os.path.exists(p) for p in files), "a killed run left a file of %s" % victim)
    run([tool, "assemble"] + common)
    check(victim not in names_of(os.path.join(data, "proteins.list")),
          "assemble listed a chain without its files")
    out = run([tool, "dssp", "assemble"] + common, env=env)
    check(all(os.path.exists(p) for p in files) and
          not [n for n in os.listdir(os.path.join(data, "observed")) if ".part-" in n] and
          victim in names_of(os.path.join(data, "proteins.list")) and
          os.stat(os.path.join(data, "dssp_data", "1Y0N_A")).st_mtime_ns == kept,
          "the rerun did not finish %s alone" % victim)

    # A damaged export file is named with its line.
    path = os.path.join(data, "export", "00000.chain")
    lines = read(path).splitlines()
    with open(path, "w") as f:
        f.write("\n".join(lines[:20] + lines[21:]) + "\n")
    os.remove(os.path.join(data, "dssp_data", "1Y0N_A"))
    refused([tool, "dssp"] + common, "00000.chain line 21: expected residue 14")

# The real database, when Debian's Python has the promod3 module: its first entries.
has_promod3 = os.access("/usr/bin/python3", os.X_OK) and subprocess.run(
    ["/usr/bin/python3", "-c", "import promod3.loop"], stdout=subprocess.DEVNULL,
    stderr=subprocess.DEVNULL).returncode == 0
if not has_promod3:
    print("python3-promod3 not installed: the real database's chains are not exported")
else:
    with TempDir() as tmp:
        data = os.path.join(tmp, "data")
        run([tool, "prepare", "-o", data, "--limit", "8", "--test", "1", "--validation", "1",
             "-j", "2"])
        chains = table(os.path.join(data, "chains.tsv"))
        dropped = table(os.path.join(data, "dropped.tsv"))
        check(len(os.listdir(os.path.join(data, "export"))) == 8 and
              len(chains) + len(dropped) == 8 and chains[0]["name"] == "12AS_A" and
              chains[0]["first"] == "4", "unexpected chains of the first 8 entries")
        for row in chains:
            name = row["name"]
            stored = [line for line in read(os.path.join(data, "export", "%05d.chain"
                                                         % int(row["entry"]))).splitlines()
                      if line.startswith("dssp\t")][0].split("\t")[1]
            three = "".join(line.split()[3] for line in
                            read(os.path.join(data, "dssp_data", name)).splitlines())
            check(three == "".join(mkdssp.EIGHT_TO_THREE.get(s, "C") for s in stored),
                  "dssp_data/%s is not the stored states in three classes" % name)
            bridges = bridgefiles.read_bridges(os.path.join(data, "observed", name + ".bridges"))
            agree = sum(mkdssp.EIGHT_TO_THREE.get(a, "C") == b
                        for a, b in zip(bridges.eight_state, three))
            check(bridges.sequence == row["sequence"] and agree >= 0.95 * len(three),
                  "observed/%s.bridges: mkdssp agrees with the stored states on %d of %d"
                  % (name, agree, len(three)))
            for k, partners in enumerate(bridges.partners, 1):
                for p in partners:
                    check(p == 0 or k in bridges.partners[p - 1],
                          "observed/%s.bridges: %d pairs with %d, not back" % (name, k, p))
        check(len(tools.read_fasta(os.path.join(data, "profiles-queue.fasta"))) ==
              len(chains), "the queue does not hold every chain")

print("passed")
