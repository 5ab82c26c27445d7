"""The batch of recordings over Dask distributed.

    python3 -m orvane.batch [OPTIONS] FILE ...      (or: orvane-batch)

By default the batch of ``bulkdecode --cli``: the dialled digits are taken
from each file's name (between its last two underscores) and compared with
the detected ones; each recording gives the row ``bulkdecode --cli --format
json`` gives it, with the same fields and values; ``--channel all``,
``--details``, ``--wide`` and ``--pulse-code`` are bulkdecode's options and
give its rows (a row per channel with ``--channel all``). With ``--decode``
each recording gives what ``decodedialing --cli --format json`` prints
instead.

One Dask task per recording. Without ``--scheduler`` the batch starts a
local cluster with one single-threaded worker process per core. Recordings
are read where the task runs (every worker must see the files under the
same names), or read here and shipped to the workers as bytes (``--ship``).
Rows are written in input order, each as soon as the rows before it are
done. A recording that cannot be read gets a row that says why, and the
batch goes on. A worker that dies takes no recording with it: the scheduler
runs its tasks again on another worker, and each recording is reported once.

Exit status: 0 every recording matched (with --decode: was decoded), 1 any
did not match, 2 any could not be read, or wrong arguments.
"""

import argparse
import json
import os
import sys
import warnings

from . import _orvane

PROGRAM = "orvane-batch"


def batch_task(file, path, contents, channel, options=None):
    """One recording as a job of bulkdecode --cli decodes it (runs on a
    worker): its rows, one, or one per channel with --channel all. file is
    the name as given, path where the worker reads it; options the
    detector's: wide, pulse_code, details."""
    return _orvane.batch_recording(file, contents, channel, path, **(options or {}))


def decode_task(file, path, contents, channel, options=None):
    """One recording as decodedialing --cli decodes it (runs on a worker):
    a list of its one row."""
    options = options or {}
    if options.get("details") or channel == _orvane.ALL_CHANNELS:
        raise ValueError("--decode takes neither --details nor --channel all")
    wide = options.get("wide", False)
    code = options.get("pulse_code", "standard")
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
        description="Decode recordings over a Dask cluster: the batch of bulkdecode (expected "
                    "digits from the file names) or, with --decode, plain decoding.")
    parser.add_argument("files", nargs="+", metavar="FILE", help="recordings")
    parser.add_argument("--version", action="version",
                        version="%s (Orvane Suite) %s" % (PROGRAM, _orvane.__version__))
    parser.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                        help="a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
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


def _client(arguments):
    from distributed import Client, LocalCluster

    if arguments.scheduler:
        return Client(arguments.scheduler), None
    workers = arguments.workers or os.cpu_count() or 1
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    return Client(cluster), cluster


def rows(client, files, *, channel=0, decode=False, ship=False, on_row=None, progress=None,
         wide=False, pulse_code="standard", details=False):
    """Decodes files on the cluster of a Dask client; returns their rows in
    input order, calling on_row(row) for each in that order as soon as the
    rows before it are done. A row is a dict: file, unreadable, error,
    messages, and json (the line the command line prints); a batch row also
    channel (None unless channel is "all"), dialled (None when the name
    carries no dialled number; undialled then says so), detected, match and csv
    (its lines); a decoding row digits. With channel "all" a recording gives
    a row per channel, in channel order."""
    from distributed import as_completed

    # Recordings are large objects to Dask, and meant to be.
    warnings.filterwarnings("ignore", message="Large object of size")

    task = decode_task if decode else batch_task
    tag = os.urandom(6).hex()
    if channel == "all":
        channel = _orvane.ALL_CHANNELS
    options = {"wide": bool(wide), "pulse_code": pulse_code, "details": bool(details)}

    def submit(index):
        # One key per position, so that the same file named twice is still
        # two rows. Names are the rows' as given; a relative one is read
        # where the batch runs, whatever the worker's own folder.
        file = files[index]
        # Shipped bytes travel inside the task, so that the scheduler can
        # run it again elsewhere when its worker dies (scattered data would
        # die with the worker).
        contents = _contents(file) if ship else None
        return client.submit(task, file, os.path.abspath(file), contents, channel, options,
                             pure=False, key="orvane-%s-%d-%s" % (task.__name__, index, tag))

    if ship:
        # Shipped recordings are read as the workers take them: a window of
        # them in flight, not the whole batch in memory.
        workers = len(client.scheduler_info().get("workers", {}))
        window = 4 * max(1, workers)
        futures = [submit(index) for index in range(min(window, len(files)))]
    else:
        # Every task handed to the scheduler at once.
        futures = client.map(task, files, [os.path.abspath(file) for file in files],
                             [None] * len(files), [channel] * len(files),
                             [options] * len(files), pure=False,
                             key=["orvane-%s-%d-%s" % (task.__name__, index, tag)
                                  for index in range(len(files))])
    submitted = len(futures)
    position = {future.key: index for index, future in enumerate(futures)}
    results = [None] * len(files)
    written = done = 0
    pending = as_completed(futures)
    for future in pending:
        index = position.pop(future.key)
        results[index] = future.result()
        future.release()
        if submitted < len(files):
            following = submit(submitted)
            position[following.key] = submitted
            pending.add(following)
            submitted += 1
        done += 1
        if progress:
            progress.show(done, files[index])
        while written < len(files) and results[written] is not None:
            if progress:
                progress.clear()
            if on_row:
                for row in results[written]:
                    on_row(row)
            written += 1
            if progress:
                progress.show(done, files[min(written, len(files) - 1)])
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
        if arguments.format == "csv":
            out.write((_orvane.batch_csv_header(labelled, arguments.details)
                       if not arguments.decode else "file,digit,time_ms,kind,error") + "\n")
        results = rows(client, arguments.files, channel=arguments.channel or 0,
                       decode=arguments.decode, ship=arguments.ship, wide=arguments.wide,
                       pulse_code=arguments.pulse_code, details=arguments.details,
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
    summary_json, summary_line = _orvane.batch_summary(PROGRAM, len(results), matched, mismatched,
                                                       unreadable, 0, arguments.channel == "all",
                                                       undialled)
    if arguments.format == "jsonl":
        out.write('{"summary": %s}\n' % summary_json)
    out.flush()
    err.write(summary_line + "\n")
    if unreadable:
        return 2
    return 1 if mismatched or undialled else 0


def main(argv=None):
    arguments = _arguments(sys.argv[1:] if argv is None else argv)
    try:
        return run(arguments)
    except KeyboardInterrupt:
        return 130
    except OSError as error:
        sys.stderr.write("%s: %s\n" % (PROGRAM, error))
        return 2


if __name__ == "__main__":
    sys.exit(main())
