"""The batch of recordings over Dask distributed.

    python3 -m orvane.batch [OPTIONS] FILE ...      (or: orvane-batch)

By default the batch of ``bulkdecode --cli``: the dialled digits are taken
from each file's name (between its last two underscores) and compared with
the detected ones; each recording gives the row ``bulkdecode --cli --format
json`` gives it, with the same fields and values; ``--channel all``,
``--details``, ``--wide`` and ``--pulse-code`` are bulkdecode's options and
give its rows (a row per channel with ``--channel all``). A packet capture
(pcap, pcapng) gives a row per RTP stream, as in bulkdecode. With
``--decode`` each file gives what ``decodedialing --cli --format json``
prints instead.

Recordings go to the workers in tasks of consecutive recordings, each task
at least a minute of audio by file size (``--task-bytes``), so that Dask's
few milliseconds per task are small beside the detector's time; a recording
is never split. Without ``--scheduler`` the batch starts a local cluster
with one single-threaded worker process per core. Recordings are read where
the task runs (every worker must see the files under the same names), or
read here and shipped to the workers as bytes (``--ship``). Rows are
written in input order, each as soon as the rows before it are done. A
recording that cannot be read gets a row that says why, and the batch goes
on. A worker that dies takes no recording with it: the scheduler runs its
tasks again on another worker, and each recording is reported once.

Exit status: 0 every recording matched (with --decode: was decoded), 1 any
did not match, 2 any could not be read, or wrong arguments.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import warnings

from . import _orvane

PROGRAM = "orvane-batch"

#: A task holds consecutive recordings of at least this many bytes: a minute
#: of 8 kHz 16-bit audio, some 25 ms of the detector's time against the few
#: milliseconds Dask's scheduler, client and worker spend on any task.
TASK_BYTES = 60 * 8000 * 2
#: Larger tasks where the batch is large: about this many per worker, so that
#: the work still spreads evenly and the end of the batch is not one long
#: task; but no more than ten minutes of audio, so that rows keep coming and
#: a dead worker's tasks are soon done again.
TASKS_PER_WORKER = 4
MAX_TASK_BYTES = 10 * TASK_BYTES


def batch_task(file, path, contents, channel, options=None):
    """One recording as a job of bulkdecode --cli decodes it (runs on a
    worker): its rows, one, or one per channel with --channel all, or one
    per stream of a packet capture. file is the name as given, path where
    the worker reads it; options the detector's: wide, pulse_code, details,
    and streams (the csv rows with the stream columns)."""
    return _orvane.batch_recording(file, contents, channel, path, **(options or {}))


def group_task(task, recordings, channel, options=None):
    """A task of consecutive recordings, (file, path, contents) each, run one
    after the other on a worker: the list of each one's rows."""
    return [task(file, path, contents, channel, options) for file, path, contents in recordings]


def decode_task(file, path, contents, channel, options=None):
    """One recording as decodedialing --cli decodes it (runs on a worker):
    a list of its one row."""
    options = options or {}
    if options.get("details") or channel == _orvane.ALL_CHANNELS:
        raise ValueError("--decode takes neither --details nor --channel all")
    wide = options.get("wide", False)
    code = options.get("pulse_code", "standard")
    if (_orvane.is_capture_bytes(contents[:4]) if contents is not None
            else _orvane.is_capture(path)):
        return [_decode_capture_row(file, path, contents, wide)]
    try:
        if contents is None:
            digits, _buffers, warning = _orvane.decode_path(path, channel, None, wide, True, code)
        else:
            digits, _buffers, warning = _orvane.decode_bytes(contents, file, channel, None,
                                                            wide, True, code)
    except (ValueError, OSError) as error:
        reason = _reason(str(error), path)
        return [{"file": file, "unreadable": True, "error": reason,
                 "json": json.dumps({"file": file, "error": reason}),
                 "messages": ["The file cannot be opened!\n%s: %s" % (file, reason)]}]
    messages = ["warning: %s: %s" % (file, warning)] if warning else []
    return [{"file": file, "unreadable": False, "error": "", "digits": digits,
             "json": _orvane.decode_json(file, digits), "messages": messages}]


def _decode_capture_row(file, path, contents, wide):
    """A packet capture as decodedialing --cli --format json writes it; its
    digits (for csv) are the keys of its streams side by side, each at its
    time from the capture's start."""
    folder = None
    try:
        if contents is not None:
            # The capture reader reads from a path.
            folder = tempfile.mkdtemp(prefix="orvane-capture-")
            path = os.path.join(folder, "capture.pcap")
            with open(path, "wb") as copy:
                copy.write(contents)
        whole, text = _orvane.decode_capture(path, file, bool(wide), False)
    except OSError as error:
        reason = str(error)
        return {"file": file, "unreadable": True, "error": reason,
                "json": json.dumps({"file": file, "error": reason}),
                "messages": ["The file cannot be opened!\n%s: %s" % (file, reason)]}
    finally:
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
    members = json.loads(text)
    digits = [(match["keys"][0], int(round(match["time_ms"])), "tone")
              for stream in members["streams"] for match in stream["side_by_side"]]
    messages = [] if whole else ["%s: %s: %s" % (PROGRAM, file, members["error"])]
    return {"file": file, "unreadable": not whole, "error": members["error"] or "",
            "digits": digits, "json": text, "messages": messages}


def _reason(message, file):
    prefix = file + ": "
    return message[len(prefix):] if message.startswith(prefix) else message


def _csv_field(text):
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def _decode_csv_rows(row):
    """file,digit,time_ms,kind,error: a row per digit, one for a recording
    without digits or that could not be read."""
    file = _csv_field(row["file"])
    if row["unreadable"]:
        return ["%s,,,,%s" % (file, _csv_field(row["error"]))]
    if not row["digits"]:
        return ["%s,,,," % file]
    return ["%s,%s,%d,%s," % (file, _csv_field(d[0]), d[1], d[2]) for d in row["digits"]]


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Decode recordings and packet captures over a Dask cluster: the batch of "
                    "bulkdecode (expected digits from the file names; a row per stream of a "
                    "capture) or, with --decode, plain decoding.")
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="recordings and packet captures (pcap, pcapng)")
    parser.add_argument("--version", action="version",
                        version="%s (Orvane Suite) %s" % (PROGRAM, _orvane.__version__))
    parser.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                        help="a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
    parser.add_argument("--task-bytes", type=int, metavar="BYTES",
                        help="recordings per task: consecutive ones of at least BYTES in all "
                             "(0: a task per recording; default: at least a minute of 8 kHz "
                             "16-bit audio, %d, more in a large batch)" % TASK_BYTES)
    parser.add_argument("--ship", action="store_true",
                        help="read the recordings here and send their bytes to the workers")
    parser.add_argument("--decode", action="store_true",
                        help="rows of decodedialing --cli --format json instead of matches")
    parser.add_argument("--format", choices=("jsonl", "csv"), default="jsonl",
                        help="JSON lines (default) or CSV")
    parser.add_argument("--channel", metavar="N|all",
                        help="take channel N (1 = the first), or decode each channel on its own "
                             "(all: a row per channel, labelled); default: the channels mixed")
    parser.add_argument("--wide", action="store_true",
                        help="wide reception: quiet, twisted and quickly repeated tones, keys A-D")
    parser.add_argument("--details", action="store_true",
                        help="jsonl: each recording's digits with their detail; csv: one row per "
                             "digit with its detail (as bulkdecode --details)")
    parser.add_argument("--pulse-code", choices=("standard", "sweden", "new-zealand"),
                        default="standard",
                        help="pulses per digit: standard (n: n, ten: 0; default), sweden (n+1: n) "
                             "or new-zealand (10-n: n)")
    arguments = parser.parse_args(argv)
    if arguments.channel is not None and arguments.channel != "all":
        try:
            arguments.channel = int(arguments.channel)
        except ValueError:
            parser.error("--channel must be a number from 1 to 256 or all")
        if not 1 <= arguments.channel <= 256:
            parser.error("--channel must be a number from 1 to 256 or all")
    if arguments.decode and (arguments.details or arguments.channel == "all"):
        parser.error("--decode takes neither --details nor --channel all")
    if arguments.task_bytes is not None and arguments.task_bytes < 0:
        parser.error("--task-bytes must be 0 or more")
    if arguments.workers is not None and not 1 <= arguments.workers <= 1024:
        parser.error("--workers must be a number from 1 to 1024")
    if "-" in arguments.files:
        parser.error("standard input cannot be shared with workers; name files")
    if arguments.scheduler and arguments.workers is not None:
        parser.error("--workers sizes the local cluster; a running one has its own")
    return arguments


class _Progress:
    """[k/N] FILE on standard error while it is a terminal."""

    def __init__(self, total):
        self.total = total
        self.shown = sys.stderr.isatty() and total > 1

    def show(self, done, file):
        if self.shown:
            sys.stderr.write("\r\033[K[%d/%d] %s" % (done, self.total, file))
            sys.stderr.flush()

    def clear(self):
        if self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def _contents(file):
    """The file's bytes for --ship; None when it cannot be read here (the
    task then opens it by name and reports why it cannot)."""
    try:
        with open(file, "rb") as recording:
            return recording.read()
    except OSError:
        return None


def local_cluster(workers):
    """A Dask cluster on this machine for the batch: a single-threaded worker
    process for each of workers. Its workers do not sample their own stacks
    for Dask's profile (every 10 ms by default), which on a machine of few
    cores takes a tenth of a core from the detector while nobody looks."""
    import dask
    from distributed import LocalCluster

    with dask.config.set({"distributed.worker.profile.enabled": False}):
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                            dashboard_address=None)


def _client(arguments):
    from distributed import Client

    if arguments.scheduler:
        return Client(arguments.scheduler), None
    cluster = local_cluster(arguments.workers or os.cpu_count() or 1)
    return Client(cluster), cluster


def _size(file):
    try:
        return os.path.getsize(file)
    except OSError:
        return 0


def task_groups(sizes, workers, task_bytes=None):
    """Consecutive recordings, by their sizes in bytes, in groups that are a
    task each: each group at least task_bytes (the last one may be less; 0:
    a task per recording). By default at least TASK_BYTES and at most
    MAX_TASK_BYTES, about TASKS_PER_WORKER tasks for each of the workers in
    between. A list of lists of indexes into sizes, in order."""
    if task_bytes is None:
        task_bytes = min(max(sum(sizes) // (TASKS_PER_WORKER * max(1, workers)), TASK_BYTES),
                         MAX_TASK_BYTES)
    groups, group, size = [], [], 0
    for index, recording in enumerate(sizes):
        group.append(index)
        size += recording
        if size >= task_bytes:
            groups.append(group)
            group, size = [], 0
    if group:
        groups.append(group)
    return groups


def _workers(client):
    """The threads the cluster's workers run tasks on."""
    workers = client.scheduler_info().get("workers", {})
    return max(1, sum(worker.get("nthreads", 1) for worker in workers.values()))


def rows(client, files, *, channel=0, decode=False, ship=False, on_row=None, progress=None,
         wide=False, pulse_code="standard", details=False, streams=False, task_bytes=None):
    """Decodes files on the cluster of a Dask client; returns their rows in
    input order, calling on_row(row) for each in that order as soon as the
    rows before it are done. A row is a dict: file, unreadable, error,
    messages, and json (the line the command line prints); a batch row also
    channel (None unless channel is "all"), dialled (None when the name
    carries no dialled number; undialled then says so), detected, match,
    stream (a packet capture's stream number, else None) and csv (its lines,
    with the stream columns when streams is true); a decoding row digits.
    With channel "all" a recording gives a row per channel, in channel
    order; a packet capture gives a row per stream. Recordings go in tasks
    of several (task_groups; task_bytes 0: a task each); progress, when
    given, is shown the number of recordings done and the one the rows wait
    for."""
    from distributed import as_completed

    # Recordings are large objects to Dask, and meant to be.
    warnings.filterwarnings("ignore", message="Large object of size")

    task = decode_task if decode else batch_task
    tag = os.urandom(6).hex()
    if channel == "all":
        channel = _orvane.ALL_CHANNELS
    options = {"wide": bool(wide), "pulse_code": pulse_code, "details": bool(details)}
    if not decode:
        options["streams"] = bool(streams)
    workers = _workers(client)
    groups = task_groups([_size(file) for file in files], workers, task_bytes)
    # Names are the rows' as given; a relative one is read where the batch
    # runs, whatever the worker's own folder.
    paths = [os.path.abspath(file) for file in files]

    def recordings(group):
        return [(files[index], paths[index], _contents(files[index]) if ship else None)
                for index in group]

    def key(number):
        # One key per position, so that the same file named twice is still
        # two rows.
        return "orvane-%s-%d-%s" % (task.__name__, number, tag)

    def submit(number):
        # Shipped bytes travel inside the task, so that the scheduler can
        # run it again elsewhere when its worker dies (scattered data would
        # die with the worker).
        return client.submit(group_task, task, recordings(groups[number]), channel, options,
                             pure=False, key=key(number))

    if ship:
        # Shipped recordings are read as the workers take them: a few tasks
        # for each worker in flight, not the whole batch in memory.
        window = 2 * workers + 2
        futures = [submit(number) for number in range(min(window, len(groups)))]
    else:
        # Every task handed to the scheduler at once.
        futures = client.map(group_task, [task] * len(groups),
                             [recordings(group) for group in groups],
                             [channel] * len(groups), [options] * len(groups), pure=False,
                             key=[key(number) for number in range(len(groups))])
    submitted = len(futures)
    position = {future.key: number for number, future in enumerate(futures)}
    results = [None] * len(files)
    written = done = 0
    pending = as_completed(futures)
    for future in pending:
        number = position.pop(future.key)
        for index, recording in zip(groups[number], future.result()):
            results[index] = recording
        future.release()
        if submitted < len(groups):
            following = submit(submitted)
            position[following.key] = submitted
            pending.add(following)
            submitted += 1
        done += len(groups[number])
        ready = written
        while ready < len(files) and results[ready] is not None:
            ready += 1
        if ready > written and on_row:
            if progress:
                progress.clear()
            for recording in results[written:ready]:
                for row in recording:
                    on_row(row)
        written = ready
        if progress and written < len(files):
            progress.show(done, files[written])
    if progress:
        progress.clear()
    return [row for recording in results for row in recording]


def run(arguments, out=sys.stdout, err=sys.stderr):
    """Runs the batch of the command line; returns the exit status."""
    try:
        import distributed  # noqa: F401
    except ImportError:
        err.write("%s: Dask distributed is not installed (Debian: python3-distributed)\n"
                  % PROGRAM)
        return 2
    client, cluster = _client(arguments)
    try:
        labelled = arguments.channel == "all"
        # The stream columns of a batch that holds packet captures: bulkdecode
        # knows it from its results, the header here must say it before them.
        streams = (arguments.format == "csv" and not arguments.decode and not arguments.details
                   and any(_orvane.is_capture(file) for file in arguments.files))
        if arguments.format == "csv":
            out.write((_orvane.batch_csv_header(labelled, arguments.details, streams)
                       if not arguments.decode else "file,digit,time_ms,kind,error") + "\n")
        results = rows(client, arguments.files, channel=arguments.channel or 0,
                       decode=arguments.decode, ship=arguments.ship, wide=arguments.wide,
                       pulse_code=arguments.pulse_code, details=arguments.details,
                       streams=streams, task_bytes=arguments.task_bytes,
                       on_row=lambda row: _write_row(row, arguments, out, err),
                       progress=_Progress(len(arguments.files)))
        # The rows are final: the summary need not wait for the cluster to
        # let go, which on a loaded machine can take long.
        return _summary(results, arguments, out, err)
    finally:
        _close(client, cluster)


def _close(client, cluster):
    """Lets go of the cluster; every row has been written by then, so a
    scheduler slow to answer costs a quiet wait, not a traceback."""
    import logging
    logging.getLogger("distributed").setLevel(logging.CRITICAL)
    try:
        client.close(timeout=30)
        if cluster is not None:
            cluster.close(timeout=30)
    except Exception:  # noqa: BLE001 - the batch is done whatever the cluster says
        pass


def _write_row(row, arguments, out, err):
    for message in row["messages"]:
        err.write(("%s: %s\n" % (PROGRAM, message)) if message.startswith("warning: ")
                  else message + "\n")
    if arguments.decode:
        lines = _decode_csv_rows(row) if arguments.format == "csv" else [row["json"]]
    else:
        lines = row["csv"] if arguments.format == "csv" else [row["json"]]
    out.write("".join(line + "\n" for line in lines))
    out.flush()


def _summary(results, arguments, out, err):
    unreadable = sum(1 for row in results if row["unreadable"])
    if arguments.decode:
        err.write("%s: %d recordings: %d decoded, %d unreadable\n"
                  % (PROGRAM, len(results), len(results) - unreadable, unreadable))
        return 2 if unreadable else 0
    matched = sum(1 for row in results if not row["unreadable"] and row["match"])
    undialled = sum(1 for row in results if not row["unreadable"] and row.get("undialled"))
    mismatched = len(results) - matched - unreadable - undialled
    streams = sum(1 for row in results if row.get("stream"))
    summary_json, summary_line = _orvane.batch_summary(PROGRAM, len(results), matched, mismatched,
                                                       unreadable, 0, arguments.channel == "all",
                                                       undialled, streams)
    if arguments.format == "jsonl":
        out.write('{"summary": %s}\n' % summary_json)
    out.flush()
    err.write(summary_line + "\n")
    if unreadable:
        return 2
    return 1 if mismatched or undialled else 0


def main(argv=None):
    """The program: runs the batch, then keeps what Dask's threads may still
    say while the interpreter winds down ("TimeoutError: Timeout" from a
    scheduler slow to answer) out of its standard error, which then holds
    the batch's own messages and summary only."""
    arguments = _arguments(sys.argv[1:] if argv is None else argv)
    try:
        status = run(arguments)
    except KeyboardInterrupt:
        status = 130
    except OSError as error:
        sys.stderr.write("%s: %s\n" % (PROGRAM, error))
        status = 2
    sys.stdout.flush()
    sys.stderr.flush()
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
    return status


if __name__ == "__main__":
    sys.exit(main())
