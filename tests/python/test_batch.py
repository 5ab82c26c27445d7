# The batch over a real Dask cluster on 127.0.0.1 (a scheduler and two
# workers started here): its rows against bulkdecode --cli --format json, in
# tasks of several recordings and of one, an unreadable recording among them,
# packet captures among them, a worker killed in the middle of a run, every
# channel with every digit's detail, and the local cluster of this machine.
import json
import os
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest

pytest.importorskip("distributed", reason="Dask distributed is not installed "
                    "(Debian python3-distributed; scripts/install-deps installs it)")

from conftest import dialgen, program  # noqa: E402
from orvane.batch import task_groups  # noqa: E402

WATCHDOG_S = 300


def batch_command(*arguments):
    return [sys.executable, "-m", "orvane.batch", *arguments]


def bulkdecode_rows(files, *options):
    result = subprocess.run([program("bulkdecode"), "--cli", "--format", "json", *options, *files],
                            capture_output=True, text=True, timeout=WATCHDOG_S)
    assert result.returncode in (0, 1, 2), result.stderr
    return json.loads(result.stdout)


def json_lines(text):
    rows = [json.loads(line) for line in text.splitlines()]
    assert "summary" in rows[-1]
    return rows[:-1], rows[-1]["summary"]


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """200 dialgen recordings, each followed by 10 s of quiet line, so that a
    run lasts long enough to lose a worker in the middle of it."""
    folder = tmp_path_factory.mktemp("corpus")
    dialgen("--corpus", str(folder), "--count", "200", "--seed", "11")
    noise = numpy.random.default_rng(5).normal(0, 30, 80000).astype("<i2").tobytes()
    files = sorted(str(path) for path in folder.iterdir())
    for file in files:
        with open(file, "ab") as recording:
            recording.write(noise)
    assert len(files) == 200
    return files


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A dask scheduler and two dask workers on 127.0.0.1."""
    folder = tmp_path_factory.mktemp("cluster")
    scheduler_file = folder / "scheduler.json"
    environment = dict(os.environ)
    processes = [subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
         "--port", "0", "--no-dashboard", "--scheduler-file", str(scheduler_file)],
        env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    deadline = time.monotonic() + 60
    while not scheduler_file.exists() or not scheduler_file.read_text().strip():
        assert time.monotonic() < deadline, "the scheduler did not start"
        time.sleep(0.1)
    address = json.loads(scheduler_file.read_text())["address"]
    for _ in range(2):
        # No nanny: the worker is this process, so that killing it kills it.
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", address, "--host",
             "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard"],
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    from distributed import Client

    with Client(address, timeout=60) as client:
        client.wait_for_workers(2, timeout=60)
    yield address, processes[1:]
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
    for process in processes:
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def test_rows_are_bulkdecodes_rows(corpus, cluster):
    address, _workers = cluster
    expected = bulkdecode_rows(corpus)
    for shipping in ([], ["--ship"], ["--task-bytes", "0"]):
        result = subprocess.run(batch_command("--scheduler", address, *shipping, *corpus),
                                capture_output=True, text=True, timeout=WATCHDOG_S)
        rows, summary = json_lines(result.stdout)
        assert rows == expected["recordings"]
        assert summary == expected["summary"]
        assert result.returncode == (1 if summary["mismatched"] else 0)
        assert result.stderr.splitlines()[-1].startswith("orvane-batch: 200 recordings: ")


def test_csv_rows_of_relative_names_are_bulkdecodes_rows(corpus, cluster):
    # The workers run in folders of their own: a name relative to the
    # batch's folder must still be read there, and reported as given.
    address, _workers = cluster
    folder = os.path.dirname(corpus[0])
    files = [os.path.basename(file) for file in corpus[:20]]
    expected = subprocess.run([program("bulkdecode"), "--cli", "--format", "csv", *files],
                              capture_output=True, text=True, timeout=WATCHDOG_S,
                              cwd=folder).stdout
    result = subprocess.run(batch_command("--scheduler", address, "--format", "csv", *files),
                            capture_output=True, text=True, timeout=WATCHDOG_S, cwd=folder)
    assert result.stdout == expected
    assert "true" in expected


def test_an_unreadable_recording_gets_its_row_and_the_batch_goes_on(corpus, cluster, tmp_path):
    address, _workers = cluster
    broken = tmp_path / "broken_123_a.wav"
    broken.write_bytes(b"RIFF this is no wave at all")
    missing = str(tmp_path / "missing_456_a.raw")
    files = corpus[:5] + [str(broken)] + corpus[5:10] + [missing]
    for shipping in ([], ["--ship"]):
        result = subprocess.run(batch_command("--scheduler", address, *shipping, *files),
                                capture_output=True, text=True, timeout=WATCHDOG_S)
        assert result.returncode == 2
        rows, summary = json_lines(result.stdout)
        assert [row["file"] for row in rows] == files
        assert rows[:5] + rows[6:11] == bulkdecode_rows(corpus[:10])["recordings"]
        for index, file in ((5, str(broken)), (11, missing)):
            alone = bulkdecode_rows([file])["recordings"]
            assert rows[index] == alone[0]
            assert rows[index]["detected"] is None and rows[index]["error"]
        assert summary["unreadable"] == 2 and summary["recordings"] == 12
        assert "Can not open file :  " + missing in result.stderr


def test_a_worker_killed_mid_run_loses_nothing(corpus, cluster, tmp_path):
    address, workers = cluster
    expected = bulkdecode_rows(corpus)
    with open(tmp_path / "stderr", "w+") as errors:
        batch = subprocess.Popen(batch_command("--scheduler", address, *corpus),
                                 stdout=subprocess.PIPE, stderr=errors, text=True)
        watchdog = threading.Timer(WATCHDOG_S, batch.kill)
        watchdog.start()
        try:
            # The rows are read through one reader only: what it has taken
            # from the pipe stays in its buffer.
            head = [batch.stdout.readline() for _ in range(3)]
            assert batch.poll() is None, "the batch was over before a worker could be killed"
            victim = workers[0]
            victim.send_signal(signal.SIGKILL)
            victim.wait(timeout=30)
            rest = batch.stdout.read()
            batch.wait()
        finally:
            watchdog.cancel()
            if batch.poll() is None:
                batch.kill()
        errors.seek(0)
        messages = errors.read()
    rows, summary = json_lines("".join(head) + rest)
    # Killed before the batch was done, and still every recording once.
    assert len(rows) == 200
    assert rows == expected["recordings"]
    assert summary == expected["summary"]
    assert batch.returncode == (1 if summary["mismatched"] else 0), messages


def test_every_channel_with_details_is_bulkdecodes(corpus, cluster, stereo_call):
    address, _workers = cluster
    files = [str(stereo_call)] + corpus[:3]
    options = ["--channel", "all", "--details"]
    expected = bulkdecode_rows(files, *options)
    result = subprocess.run(batch_command("--scheduler", address, *options, *files),
                            capture_output=True, text=True, timeout=WATCHDOG_S)
    rows, summary = json_lines(result.stdout)
    assert rows == expected["recordings"] and summary == expected["summary"]
    assert [row["channel"] for row in rows[:2]] == [1, 2]
    assert [row["detected"] for row in rows[:2]] == ["123", "4567"]
    assert "low_dbfs" in rows[0]["digits"][0]
    assert "orvane-batch: 5 channels of recordings: " in result.stderr
    # CSV, a row per digit, with the other options of the detector.
    options += ["--format", "csv", "--pulse-code", "sweden", "--wide"]
    expected = subprocess.run([program("bulkdecode"), "--cli", *options, *files],
                              capture_output=True, text=True, timeout=WATCHDOG_S).stdout
    result = subprocess.run(batch_command("--scheduler", address, "--ship", *options, *files),
                            capture_output=True, text=True, timeout=WATCHDOG_S)
    assert result.stdout == expected
    assert expected.startswith("file,channel,digit,time_ms,kind,start_ms,")


def test_a_local_cluster_on_this_machine(corpus):
    files = corpus[:30]
    result = subprocess.run(batch_command("--workers", "2", "--decode", *files),
                            capture_output=True, text=True, timeout=WATCHDOG_S)
    assert result.returncode == 0, result.stderr
    decoded = [json.loads(line) for line in result.stdout.splitlines()]
    for row, file in zip(decoded, files):
        single = subprocess.run([program("decodedialing"), "--cli", "--format", "json", file],
                                capture_output=True, text=True, timeout=WATCHDOG_S).stdout
        assert row == json.loads(single)
    assert len(decoded) == len(files)


def test_the_program_starts_its_local_cluster(corpus):
    # The local cluster's workers import the program's script as their main
    # module; they must not run the batch again.
    result = subprocess.run([program("orvane-batch"), "--workers", "1", *corpus[:2]],
                            capture_output=True, text=True, timeout=WATCHDOG_S)
    rows, _summary = json_lines(result.stdout)
    assert rows == bulkdecode_rows(corpus[:2])["recordings"], result.stderr


def test_wrong_arguments_exit_2():
    for arguments in (["--workers", "0", "x.raw"], ["-"], ["--format", "xml", "x.raw"], [],
                      ["--task-bytes", "-1", "x.raw"],
                      ["--channel", "left", "x.raw"], ["--pulse-code", "uk", "x.raw"],
                      ["--decode", "--details", "x.raw"]):
        result = subprocess.run(batch_command(*arguments), capture_output=True, text=True,
                                timeout=WATCHDOG_S)
        assert result.returncode == 2, arguments


def test_names_without_a_dialled_number_are_counted_apart(corpus, cluster, tmp_path):
    address, _workers = cluster
    plain = tmp_path / "plain.raw"
    plain.write_bytes(open(corpus[0], "rb").read())
    files = [corpus[0], str(plain)]
    expected = bulkdecode_rows(files)
    result = subprocess.run(batch_command("--scheduler", address, *files),
                            capture_output=True, text=True, timeout=WATCHDOG_S)
    rows, summary = json_lines(result.stdout)
    assert rows == expected["recordings"] and summary == expected["summary"]
    assert rows[1]["dialled"] is None and summary["undialled"] == 1
    assert result.returncode == 1
    assert result.stderr.rstrip().endswith("0 unreadable, 1 without a dialled number")
    version = subprocess.run(batch_command(*files, "--version"), capture_output=True, text=True,
                             timeout=WATCHDOG_S)
    assert version.returncode == 0 and version.stdout.startswith("orvane-batch (Orvane Suite) ")


def test_captures_give_a_row_per_stream_as_in_bulkdecode(corpus, cluster, captures):
    address, _workers = cluster
    call, other, cut = captures
    # The capture cut short last: bulkdecode stops at it, the batch would go on.
    files = corpus[:3] + [str(call), str(other)] + corpus[3:5] + [str(cut)]
    expected = bulkdecode_rows(files)
    assert expected["summary"]["streams"] == 3
    expected_csv = subprocess.run([program("bulkdecode"), "--cli", "--format", "csv", *files],
                                  capture_output=True, text=True, timeout=WATCHDOG_S).stdout
    assert ",stream,path,call,in_band,events,info" in expected_csv
    for shipping in ([], ["--ship"]):
        result = subprocess.run(batch_command("--scheduler", address, *shipping, *files),
                                capture_output=True, text=True, timeout=WATCHDOG_S)
        rows, summary = json_lines(result.stdout)
        assert rows == expected["recordings"] and summary == expected["summary"]
        assert result.returncode == 2
        assert "orvane-batch: 6 recordings, 3 capture streams: " in result.stderr
        assert "Can not open file :  " + str(cut) in result.stderr
        result = subprocess.run(batch_command("--scheduler", address, "--format", "csv",
                                              *shipping, *files),
                                capture_output=True, text=True, timeout=WATCHDOG_S)
        assert result.stdout == expected_csv
    # --decode: what decodedialing --cli --format json writes of each.
    result = subprocess.run(batch_command("--scheduler", address, "--decode", "--ship",
                                          str(call), str(cut)),
                            capture_output=True, text=True, timeout=WATCHDOG_S)
    assert result.returncode == 2
    for line, file in zip(result.stdout.splitlines(), (call, cut)):
        single = subprocess.run([program("decodedialing"), "--cli", "--format", "json",
                                 str(file)], capture_output=True, text=True, timeout=WATCHDOG_S)
        assert line == single.stdout.rstrip("\n")


MINUTE = 960000
TASK_GROUPS = [
    # sizes, workers, task_bytes, groups
    ([100] * 5, 2, 0, [[0], [1], [2], [3], [4]]),
    ([100] * 5, 2, 250, [[0, 1, 2], [3, 4]]),
    ([MINUTE // 2] * 5, 2, None, [[0, 1], [2, 3], [4]]),
    ([10, 3 * MINUTE, 10, 10], 1, None, [[0, 1], [2, 3]]),
    # A large batch: about four tasks a worker, each at most ten minutes.
    ([MINUTE] * 32, 2, None, [list(range(4 * k, 4 * k + 4)) for k in range(8)]),
    ([MINUTE] * 400, 2, None, [list(range(10 * k, 10 * k + 10)) for k in range(40)]),
    ([], 2, None, []),
]


@pytest.mark.parametrize("sizes,workers,task_bytes,groups", TASK_GROUPS)
def test_recordings_go_in_tasks_of_consecutive_ones(sizes, workers, task_bytes, groups):
    assert task_groups(sizes, workers, task_bytes) == groups
