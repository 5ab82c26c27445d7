# Shared fixtures of the Python tests: the programs of the build tree, and
# recordings written by dialgen.
import os
import shutil
import subprocess

import pytest


def program(name):
    folder = os.environ.get("ORVANE_BIN")
    path = os.path.join(folder, name) if folder else shutil.which(name)
    if not path or not os.path.exists(path):
        pytest.fail("%s not found (ORVANE_BIN=%s)" % (name, folder))
    return path


def dialgen(*arguments):
    subprocess.run([program("dialgen"), *arguments], check=True, stdout=subprocess.DEVNULL)


@pytest.fixture(scope="session")
def mixed_call(tmp_path_factory):
    """Tone and pulse digits with a quiet line, as a raw recording."""
    path = tmp_path_factory.mktemp("calls") / "call_0815_a.raw"
    dialgen("--digits", "0815", "--kinds", "TPTP", "--out", str(path))
    return path


@pytest.fixture(scope="session")
def long_call(tmp_path_factory):
    """About 80 s of tone and pulse dialling: many of the detector's 10 s
    buffers, digits across their boundaries."""
    folder = tmp_path_factory.mktemp("calls")
    parts = []
    for index, (digits, kinds) in enumerate((("4711", "PTPT"), ("0938", "TPTP"),
                                              ("26#5", "PTTP"))):
        part = folder / ("part%d.raw" % index)
        dialgen("--digits", digits, "--kinds", kinds, "--lead-ms", "9000", "--trail-ms",
                "7000", "--seed", str(index + 1), "--out", str(part))
        parts.append(part.read_bytes())
    path = folder / "long_47110938265_a.raw"
    path.write_bytes(b"".join(parts))
    return path


@pytest.fixture(scope="session")
def stereo_call(tmp_path_factory):
    """A call recorded with each side on one channel: 123 (tones) on the
    first, 4567 (tones and pulses) on the second, as a 16-bit WAV."""
    import wave

    import numpy

    folder = tmp_path_factory.mktemp("calls")
    sides = []
    for digits, kinds in (("123", "TTT"), ("4567", "TPTP")):
        side = folder / ("side_%s.raw" % digits)
        dialgen("--digits", digits, "--kinds", kinds, "--out", str(side))
        sides.append(numpy.fromfile(str(side), dtype="<i2"))
    frames = numpy.zeros((max(len(s) for s in sides), 2), dtype="<i2")
    for channel, side in enumerate(sides):
        frames[:len(side), channel] = side
    path = folder / "call_123_a.wav"
    with wave.open(str(path), "wb") as writer:
        writer.setnchannels(2)
        writer.setsampwidth(2)
        writer.setframerate(8000)
        writer.writeframes(frames.tobytes())
    return path


@pytest.fixture(scope="session")
def captures(tmp_path_factory):
    """Packet captures of calls written by dialgen: 159# in-band with 1 and 5
    also as telephone-events and 9 as SIP INFO; 0815 named as 4711 with 0
    and 8 as events; and the first cut off in the middle of a record."""
    folder = tmp_path_factory.mktemp("captures")
    call = folder / "call_159#_a.pcap"
    dialgen("--digits", "159#", "--events", "15", "--info", "9", "--out", str(call))
    other = folder / "other_4711_b.pcap"
    dialgen("--digits", "0815", "--events", "08", "--out", str(other))
    cut = folder / "cut_159#_a.pcap"
    whole = call.read_bytes()
    cut.write_bytes(whole[:len(whole) // 2 + 7])
    return call, other, cut
