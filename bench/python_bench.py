#!/usr/bin/python3
"""Throughput of the orvane Python module against the programs (a benchmark,
not a test: it asserts nothing and prints what it measured).

    PYTHONPATH=build/python bench/python_bench.py [BUILD] [--count 300] [--workers N]

1. orvane.decode on ten minutes of mixed dialling in an 8 kHz int16 array,
   against the engine's own run over the same samples (decodedialing --cli,
   whole process, and its blocking run without start-up).
2. The batch on a local Dask cluster of N single-threaded workers against
   bulkdecode --cli --jobs N over the same COUNT dialgen recordings: the
   program (orvane-batch --scheduler) on a cluster already running, the
   batch's rows() there (recordings read by the workers, shipped, and one
   task per recording as before tasks were grouped), and the whole program
   with its local cluster's start-up.
Times are the best of several runs, wall clock, with the machine's load.
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy


def best(function, repeats):
    times = []
    for _ in range(repeats):
        started = time.perf_counter()
        function()
        times.append(time.perf_counter() - started)
    return min(times)


def run(*command):
    subprocess.run(command, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ten_minutes(dialgen, folder):
    """Ten minutes of mixed dialling: dialgen calls one after the other."""
    parts = []
    seed = 1
    while sum(len(p) for p in parts) < 2 * 8000 * 600:
        part = os.path.join(folder, "part.raw")
        subprocess.run([dialgen, "--digits", "0815", "--kinds", "TPTP", "--seed", str(seed),
                        "--out", part], check=True, stdout=subprocess.DEVNULL)
        parts.append(open(part, "rb").read())
        seed += 1
    path = os.path.join(folder, "ten_minutes_a.raw")
    with open(path, "wb") as out:
        out.write(b"".join(parts)[: 2 * 8000 * 600])
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--pad-s", type=int, default=0,
                        help="seconds of quiet line added to each batch recording")
    parser.add_argument("--batch-only", action="store_true")
    parser.add_argument("--decode-only", action="store_true")
    arguments = parser.parse_args()
    binaries = os.path.join(arguments.build, "bin")
    sys.path.insert(0, os.path.join(arguments.build, "python"))
    import orvane
    import orvane.batch
    from distributed import Client

    with tempfile.TemporaryDirectory() as folder:
        if not arguments.batch_only:
            single(arguments, binaries, folder, orvane)
        if not arguments.decode_only:
            batch(arguments, binaries, folder, orvane, Client)


def cpu_of_child(*command):
    """CPU seconds (user + system) of one run of a program."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run(*command)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def cpu_of_process(who=resource.RUSAGE_SELF):
    """CPU seconds (user + system) this process (or its children) used."""
    import resource

    used = resource.getrusage(who)
    return used.ru_utime + used.ru_stime


def cpu_of_call(function):
    """CPU seconds of a call on this thread (the engine runs on it)."""
    started = time.thread_time()
    function()
    return time.thread_time() - started


def single(arguments, binaries, folder, orvane):
    path = ten_minutes(os.path.join(binaries, "dialgen"), folder)
    samples = numpy.fromfile(path, dtype="<i2")
    audio_s = len(samples) / 8000
    decodedialing = os.path.join(binaries, "decodedialing")
    # CPU time, the two taken in turn, best of each: the machine's load
    # moves wall-clock times by more than the difference looked for.
    decode = command = startup = float("inf")
    for _ in range(arguments.repeats):
        decode = min(decode, cpu_of_call(lambda: orvane.decode(samples)))
        command = min(command, cpu_of_child(decodedialing, "--cli", path))
        startup = min(startup, cpu_of_child(decodedialing, "--version"))
    engine = command - startup
    print("decode, %.0f s of mixed dialling in an 8 kHz int16 array (CPU time):" % audio_s)
    print("  orvane.decode(array)             %7.1f ms  %6.0fx real time"
          % (1000 * decode, audio_s / decode))
    print("  decodedialing --cli, whole       %7.1f ms  %6.0fx" % (1000 * command,
                                                                   audio_s / command))
    print("  the same less its start-up       %7.1f ms  %6.0fx  (module's throughput %.0f %% "
          "of it)" % (1000 * engine, audio_s / engine, 100 * engine / decode))


def batch(arguments, binaries, folder, orvane, Client):
    corpus = os.path.join(folder, "corpus")
    os.mkdir(corpus)
    subprocess.run([os.path.join(binaries, "dialgen"), "--corpus", corpus, "--count",
                    str(arguments.count), "--seed", "9"], check=True,
                   stdout=subprocess.DEVNULL)
    files = sorted(os.path.join(corpus, name) for name in os.listdir(corpus))
    if arguments.pad_s:
        quiet = numpy.random.default_rng(5).normal(0, 30, 8000 * arguments.pad_s)
        quiet = quiet.astype("<i2").tobytes()
        for file in files:
            with open(file, "ab") as recording:
                recording.write(quiet)
    jobs = str(arguments.workers)
    os.environ["PYTHONPATH"] = os.path.join(os.path.abspath(arguments.build), "python")
    bulkdecode = os.path.join(binaries, "bulkdecode")
    times, cpu = {}, {}

    def measure(name, function, client=None):
        """Best wall-clock time and CPU time: this process's, its children's
        and, given a client, the cluster's workers'."""
        workers = sum(client.run(cpu_of_process).values()) if client else 0
        mine = cpu_of_process(resource.RUSAGE_SELF) + cpu_of_process(resource.RUSAGE_CHILDREN)
        started = time.perf_counter()
        function()
        times[name] = min(times.get(name, float("inf")), time.perf_counter() - started)
        used = cpu_of_process(resource.RUSAGE_SELF) + cpu_of_process(resource.RUSAGE_CHILDREN)
        used -= mine
        if client:
            used += sum(client.run(cpu_of_process).values()) - workers
        cpu[name] = min(cpu.get(name, float("inf")), used)

    # Each way in turn, best of each: the machine's load moves wall-clock
    # times by more than the differences looked for.
    with orvane.batch.local_cluster(arguments.workers) as cluster, Client(cluster) as client:
        orvane.batch.rows(client, files[:10])  # workers import the module
        address = cluster.scheduler_address
        for _ in range(arguments.repeats):
            measure("bulk", lambda: run(bulkdecode, "--cli", "--format", "json", "--jobs", jobs,
                                        *files))
            measure("program", lambda: run(sys.executable, "-m", "orvane.batch", "--scheduler",
                                           address, *files), client)
            measure("running", lambda: orvane.batch.rows(client, files), client)
            measure("shipped", lambda: orvane.batch.rows(client, files, ship=True), client)
            measure("single", lambda: orvane.batch.rows(client, files, task_bytes=0), client)
    for _ in range(min(3, arguments.repeats)):
        measure("whole", lambda: run(sys.executable, "-m", "orvane.batch", "--workers", jobs,
                                     *files))
    audio_s = sum(os.path.getsize(file) for file in files) / 16000
    bulk = times["bulk"]
    print("batch of %d recordings (%.0f s of audio), %d jobs / workers, best of %d; wall "
          "clock, then CPU time (batch, scheduler and workers):"
          % (len(files), audio_s, arguments.workers, arguments.repeats))
    print("  %-50s %6.2f s          %6.2f s CPU" % ("bulkdecode --cli --jobs %s" % jobs, bulk,
                                                   cpu["bulk"]))
    for name, text in (
            ("program", "orvane-batch --scheduler (running local cluster)"),
            ("running", "orvane.batch.rows on the running cluster"),
            ("shipped", "the same with --ship"),
            ("single", "the same, a task per recording (--task-bytes 0)"),
            ("whole", "orvane-batch --workers %s (cluster start included)" % jobs)):
        print("  %-50s %6.2f s (%.2f)   %6.2f s CPU (%.2f)"
              % (text, times[name], bulk / times[name], cpu[name], cpu["bulk"] / cpu[name]))
    print("  (in brackets: the share of bulkdecode's throughput, by wall clock and by CPU)")

if __name__ == "__main__":
    main()
