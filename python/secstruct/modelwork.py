"""What the model workflows share (workflows/make-*-model and the jackknife workflows they run): a
split data root, the models folder they write, resumable steps, progress of long runs, publishing a model's files whole, and
the spread over seeds.

A split data root holds, beside the files of any data root (proteins.list, clusters.tsv,
dssp_data/, new_prf/, observed/), the three lists train.list, validation.list and test.list.
They must cut the chains by whole sequence clusters: a cluster on two sides would put a relative
of a test chain into training, and its figures would not be held out.

A step of long work (a fold, a seed) is done in a folder of its own and ends by writing a stamp,
NAME.done, that holds a digest of everything the step depends on: its lists, options, seed and
the contents of its chains' input files. A rerun skips a step whose stamp matches and redoes one
whose stamp is missing (it was cut short) or differs (its inputs changed). The programs
themselves are not part of the digest: after changing a program, remove the work folder.
"""

import concurrent.futures
import ctypes
import errno
import hashlib
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import threading

from secstruct import programs


class WorkError(Exception):
    """A failure that ends the run with a message."""


SPLIT_LISTS = ("train", "validation", "test")


# ----------------------------------------------------------------------------------------
# Lists and the split data root


def read_list(path):
    """The names of a protein list, one a line (blank lines passed over); a name listed twice
    is refused."""
    try:
        with open(path) as f:
            names = f.read().split()
    except OSError as error:
        raise WorkError("cannot read %s: %s" % (path, error.strerror))
    seen = set()
    for name in names:
        if name in seen:
            raise WorkError("%s lists %s twice" % (path, name))
        seen.add(name)
    return names


def write_list(path, names):
    write_text(path, "".join(name + "\n" for name in names))


def temporary_of(path):
    """The temporary a file is written to before it is renamed into place: PATH.part-PID."""
    return "%s.part-%d" % (path, os.getpid())


def write_with(path, writer, *args):
    """Calls writer(temporary, *args) and renames the temporary into place, so a reader never
    sees half a file; a failure leaves no temporary behind."""
    temporary = temporary_of(path)
    try:
        writer(temporary, *args)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def _write_string(path, text):
    with open(path, "w") as f:
        f.write(text)


def write_text(path, text):
    """Writes text through a temporary file and a rename (write_with)."""
    write_with(path, _write_string, text)


def remove_leftovers(paths):
    """Removes the temporaries (PATH.part-PID) that a killed run left of any of `paths`, with
    one listing of each folder: a check per path would list a folder of tens of thousands of
    files once per file, which made a rerun over the whole set take hours."""
    by_folder = {}
    for path in paths:
        by_folder.setdefault(os.path.dirname(path), set()).add(os.path.basename(path))
    for folder, names in by_folder.items():
        if not os.path.isdir(folder):
            continue
        for entry in os.listdir(folder):
            stem, found, _ = entry.rpartition(".part-")
            if found and stem in names:
                os.remove(os.path.join(folder, entry))


def has_split(root):
    """True when the data root holds all three split lists, False when it holds none; a root
    with some of them is refused."""
    present = [kind for kind in SPLIT_LISTS
               if os.path.exists(os.path.join(root, kind + ".list"))]
    if present and len(present) < len(SPLIT_LISTS):
        raise WorkError("%s holds %s but not %s: a split data root needs all three lists"
                        % (root, ", ".join(k + ".list" for k in present),
                           ", ".join(k + ".list" for k in SPLIT_LISTS if k not in present)))
    return bool(present)


def models_folder(given, data, model=None):
    """The models folder a model workflow writes: --models as given (`given`); without it the
    shipped models folder (programs.data("models")), which only a run on a split data root may
    replace. A run on the example set (a root without split lists) that names neither --models
    nor a model file (-o, `model`) is refused: its models would replace the shipped ones, which
    learnt from the large training set."""
    if given is not None:
        return given
    shipped = programs.data("models")
    if model is None and not has_split(data):
        raise WorkError("%s is the example set: its model would replace the shipped models in %s, "
                        "which learnt from a large training set; name a folder of your own with "
                        "--models DIR (--models %s replaces them)" % (data, shipped, shipped))
    return shipped


def read_split(root, clusters):
    """{train, validation, test: names} of a split data root, checked: no chain on two sides,
    every chain in the cluster table, and no cluster on two sides."""
    split = {kind: read_list(os.path.join(root, kind + ".list")) for kind in SPLIT_LISTS}
    side = {}
    for kind in SPLIT_LISTS:
        if not split[kind]:
            raise WorkError("%s.list of %s names no chain" % (kind, root))
        for name in split[kind]:
            if name in side:
                raise WorkError("%s is in both %s.list and %s.list" % (name, side[name], kind))
            if name not in clusters:
                raise WorkError("%s (%s.list) has no cluster in clusters.tsv" % (name, kind))
            side[name] = kind
    cluster_side = {}
    for kind in SPLIT_LISTS:
        for name in split[kind]:
            other = cluster_side.setdefault(clusters[name], (kind, name))
            if other[0] != kind:
                raise WorkError("cluster %d lies on two sides of the split: %s in %s.list and "
                                "%s in %s.list; the lists must cut by whole clusters"
                                % (clusters[name], other[1], other[0], name, kind))
    return split


# ----------------------------------------------------------------------------------------
# Resumable steps


_file_digests = {}
_digest_lock = threading.Lock()


def file_digest(path):
    """The SHA-256 of a file's contents (cached for the run), or "missing"."""
    with _digest_lock:
        if path in _file_digests:
            return _file_digests[path]
    try:
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        value = h.hexdigest()
    except FileNotFoundError:
        value = "missing"
    with _digest_lock:
        _file_digests[path] = value
    return value


def chains_digest(root, names, patterns):
    """One digest of the named chains' files under the data root; patterns such as
    "new_prf/%s.mat"."""
    h = hashlib.sha256()
    for name in names:
        for pattern in patterns:
            h.update(("%s %s\n" % (pattern % name, file_digest(os.path.join(root,
                                                                            pattern % name))))
                     .encode())
    return h.hexdigest()


def key_of(**parts):
    """The digest of a step's inputs (any JSON-able values)."""
    return hashlib.sha256(json.dumps(parts, sort_keys=True).encode()).hexdigest()


def step_done(folder, step, key):
    try:
        with open(os.path.join(folder, step + ".done")) as f:
            return f.read().strip() == key
    except OSError:
        return False


def mark_done(folder, step, key):
    write_text(os.path.join(folder, step + ".done"), key + "\n")


def clear_step(folder, step):
    path = os.path.join(folder, step + ".done")
    if os.path.exists(path):
        os.remove(path)


# ----------------------------------------------------------------------------------------
# Running programs, with progress


PROGRESS_SECONDS = 60
_print_lock = threading.Lock()
_running = set()
_running_lock = threading.Lock()


def _start(command, **options):
    process = subprocess.Popen(command, **options)
    with _running_lock:
        _running.add(process)
    return process


def _ended(process):
    with _running_lock:
        _running.discard(process)


def stop_all():
    """Sends SIGTERM to every program this run started that is still running."""
    with _running_lock:
        processes = list(_running)
    for process in processes:
        if process.poll() is None:
            process.terminate()


def _terminated(number, frame):
    raise KeyboardInterrupt


def stop_on_sigterm():
    """SIGTERM ends the run as Ctrl-C does (KeyboardInterrupt), so that run_parallel stops the
    programs it started instead of leaving them running."""
    signal.signal(signal.SIGTERM, _terminated)


def run(command, **options):
    """subprocess.run(command).returncode, the program stopped with the run."""
    process = _start(command, **options)
    try:
        return process.wait()
    except BaseException:
        if process.poll() is None:
            process.terminate()
            process.wait()
        raise
    finally:
        _ended(process)


def say(text):
    with _print_lock:
        print(text, flush=True)


def run_logged(command, log, env=None, cwd=None, label=None, progress=None):
    """Runs a command with its standard output and error in the file `log`; while it runs,
    prints "LABEL: " and progress() every PROGRESS_SECONDS when that changed. Returns the exit
    status."""
    with open(log, "w") as out:
        process = _start(command, env=env, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)
        last = None
        while True:
            try:
                status = process.wait(timeout=PROGRESS_SECONDS)
                _ended(process)
                return status
            except subprocess.TimeoutExpired:
                pass
            if progress is not None:
                try:
                    now = progress()
                except OSError:
                    now = None
                if now and now != last:
                    say("%s: %s" % (label, now))
                    last = now


def last_line(path, prefix):
    """The last line of a text file that starts with `prefix`, or None."""
    found = None
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith(prefix):
                found = line.strip()
    return found


def run_parallel(function, items, jobs):
    """function(item) for every item, `jobs` at a time; the results in order. Interrupted
    (Ctrl-C, SIGTERM with stop_on_sigterm), it stops the programs started and starts no more."""
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs))
    try:
        return list(pool.map(function, items))
    except BaseException:
        pool.shutdown(wait=False, cancel_futures=True)
        stop_all()
        raise
    finally:
        pool.shutdown(wait=True)


# ----------------------------------------------------------------------------------------
# Publishing


def _same_file(a, b):
    if not os.path.isfile(b) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def _copy_synced(source, target):
    with open(source, "rb") as f, open(target, "wb") as g:
        shutil.copyfileobj(f, g)
        g.flush()
        os.fsync(g.fileno())


def _sync_folder(folder):
    descriptor = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


class _SignalsHeld:
    """Holds SIGINT, SIGTERM and SIGHUP back while files are renamed into place."""
    SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}

    def __enter__(self):
        self.before = signal.pthread_sigmask(signal.SIG_BLOCK, self.SIGNALS)

    def __exit__(self, *exc):
        signal.pthread_sigmask(signal.SIG_SETMASK, self.before)
        return False


def _journal(folder, tag):
    return os.path.join(folder, ".%s.publishing" % tag)


def _fresh(folder, name):
    return os.path.join(folder, ".%s.new" % name)


def finish_publishing(folder, tag):
    """Completes a publishing of `tag` that a crash cut short between its renames: every file
    its journal names that still waits beside its name is renamed into place."""
    journal = _journal(folder, tag)
    if not os.path.exists(journal):
        return False
    with open(journal) as f:
        names = f.read().split()
    for name in names:
        if os.path.exists(_fresh(folder, name)):
            os.replace(_fresh(folder, name), os.path.join(folder, name))
    _sync_folder(folder)
    os.remove(journal)
    _sync_folder(folder)
    return True


def publish_files(folder, files, tag):
    """Puts new files into `folder` as one group: {name: source path}. Each is copied beside its
    name (.NAME.new) and synced; a journal names them; they are renamed into place with the
    signals held back, and the journal is removed. A crash between the renames leaves the
    journal, and the next publishing of the tag (finish_publishing) completes the group, so the
    folder never keeps a mix of an old and a new model. Files already the same are left alone.
    Returns the names replaced."""
    os.makedirs(folder, exist_ok=True)
    finish_publishing(folder, tag)
    changed = [name for name, source in files.items()
               if not _same_file(source, os.path.join(folder, name))]
    if not changed:
        return []
    for name in changed:
        _copy_synced(files[name], _fresh(folder, name))
    _sync_folder(folder)
    write_text(_journal(folder, tag), "".join(name + "\n" for name in changed))
    _sync_folder(folder)
    with _SignalsHeld():
        for name in changed:
            os.replace(_fresh(folder, name), os.path.join(folder, name))
        _sync_folder(folder)
        os.remove(_journal(folder, tag))
        _sync_folder(folder)
    return changed


_RENAME_EXCHANGE = 2
_AT_FDCWD = -100


def _exchange(a, b):
    """Swaps two paths in one step (Linux renameat2 RENAME_EXCHANGE); False where the system or
    file system cannot."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        renameat2 = libc.renameat2
    except (OSError, AttributeError):
        return False
    renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                          ctypes.c_uint]
    if renameat2(_AT_FDCWD, os.fsencode(a), _AT_FDCWD, os.fsencode(b), _RENAME_EXCHANGE) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
        return False
    raise OSError(code, os.strerror(code), b)


def same_folder(files, target):
    """True when the folder `target` holds exactly the files {name: source path}, the same."""
    if not os.path.isdir(target) or sorted(os.listdir(target)) != sorted(files):
        return False
    return all(_same_file(source, os.path.join(target, name)) for name, source in files.items())


def publish_folder(files, target):
    """Makes `target` a folder of exactly the files {name: source path}: the new folder is built
    beside it, synced, and swapped with the old one in one step, so a reader (and a crash) sees
    the whole old folder or the whole new one. Returns False when it held them already."""
    target = os.path.abspath(target)
    if same_folder(files, target):
        return False
    parent, base = os.path.split(target)
    os.makedirs(parent, exist_ok=True)
    fresh = os.path.join(parent, ".%s.new-%d" % (base, os.getpid()))
    old = os.path.join(parent, ".%s.old-%d" % (base, os.getpid()))
    if os.path.isdir(fresh):
        shutil.rmtree(fresh)
    os.makedirs(fresh)
    for name, source in files.items():
        _copy_synced(source, os.path.join(fresh, name))
    _sync_folder(fresh)
    with _SignalsHeld():
        if not os.path.isdir(target):
            os.rename(fresh, target)
        elif _exchange(fresh, target):
            shutil.rmtree(fresh)  # now the old folder
        else:
            os.rename(target, old)
            os.rename(fresh, target)
            shutil.rmtree(old)
        _sync_folder(parent)
    return True


# ----------------------------------------------------------------------------------------
# The spread over seeds


def spread(values):
    """(mean, sample standard deviation or nan for one value, minimum, maximum), nan values
    left out; all nan when none is left."""
    values = [v for v in values if not math.isnan(v)]
    if not values:
        return (math.nan,) * 4
    mean = sum(values) / len(values)
    sd = (math.sqrt(sum((v - mean) ** 2 for v in values) / (len(values) - 1))
          if len(values) > 1 else math.nan)
    return mean, sd, min(values), max(values)


def spread_text(values, digits=3):
    """"mean (sd S, min-max)" of the values; one value alone is "value (one seed)"."""
    mean, sd, low, high = spread(values)
    if math.isnan(mean):
        return "-"
    if math.isnan(sd):
        return "%.*f (one seed)" % (digits, mean)
    return "%.*f (sd %.*f, %.*f-%.*f)" % (digits, mean, digits, sd, digits, low, digits, high)


def run_main(name, body, failures=()):
    """Runs body() and returns its status: a WorkError, an OSError or one of `failures` ends it
    with its message and status 1, an interruption with status 130 (the work done is kept)."""
    try:
        return body()
    except (WorkError, OSError) + tuple(failures) as error:
        print("%s: %s" % (name, error), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("%s: interrupted; the work done so far is kept and a rerun goes on from there"
              % name, file=sys.stderr)
        return 130
