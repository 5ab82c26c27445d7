# orvane.decode and orvane.Detector against decodedialing --cli: the same
# digits and times from a path, an array used in place, bytes and a 44.1 kHz
# array; streaming in any chunks as the whole; each digit's detail, every
# channel and the pulse codes as the command line gives them; errors as
# Python exceptions.
import json
import pathlib
import subprocess
import wave

import numpy
import pytest

import orvane
from conftest import dialgen, program

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "samples"


def command_line(path, *options):
    """(digit, time_ms, kind) of decodedialing --cli --format json."""
    output = subprocess.run([program("decodedialing"), "--cli", "--format", "json", *options,
                             str(path)], check=True, capture_output=True, text=True).stdout
    return [(d["digit"], d["time_ms"], d["kind"]) for d in json.loads(output)["digits"]]


def reported(digits):
    return [(d.digit, d.time_ms, d.kind) for d in digits]


def samples_of(path):
    return numpy.fromfile(str(path), dtype="<i2")


def test_a_path_gives_the_command_lines_digits_and_times(mixed_call, long_call):
    for path in (mixed_call, long_call):
        expected = command_line(path)
        assert len(expected) >= 4
        digits = orvane.decode(path)
        assert reported(digits) == expected
        assert reported(orvane.decode(str(path))) == expected
        for digit in digits:
            assert 0 <= digit.begin <= digit.end
            assert digit.kind in ("tone", "pulse")


def test_options_are_the_command_lines(long_call):
    assert reported(orvane.decode(long_call, pulse=False)) == command_line(long_call, "--no-pulse")
    # Wide reception reports at least what the classic one does here.
    assert {d.digit for d in orvane.decode(long_call, wide=True)} >= {"4", "7", "1"}


def test_an_int16_array_is_used_in_place(long_call):
    samples = samples_of(long_call)
    samples.flags.writeable = False  # nothing writes to it
    digits, buffers, _ = orvane._run(samples, None, False, True, None, None)
    assert reported(orvane._digits(digits)) == command_line(long_call)
    start = samples.ctypes.data
    end = start + samples.nbytes
    assert len(buffers) > 3
    for address, length in buffers:
        assert start <= address and address + 2 * length <= end, "a buffer outside the array"
    # The buffers walk through the array itself, 10 s at a time.
    assert buffers[0] == (start, orvane._orvane.BUFFER_SAMPLES)


def test_bytes_give_the_digits_of_the_file(mixed_call, tmp_path):
    expected = command_line(mixed_call)
    raw = mixed_call.read_bytes()
    assert reported(orvane.decode(raw)) == expected
    assert reported(orvane.decode(bytearray(raw))) == expected
    assert reported(orvane.decode(memoryview(raw))) == expected
    # A WAV file's bytes are read as the file is.
    wav = tmp_path / "call.wav"
    with wave.open(str(wav), "wb") as writer:
        writer.setnchannels(1)
        writer.setsampwidth(2)
        writer.setframerate(8000)
        writer.writeframes(raw)
    assert reported(orvane.decode(wav.read_bytes())) == command_line(wav) == expected


def write_wav(path, frames, rate):
    with wave.open(str(path), "wb") as writer:
        writer.setnchannels(frames.shape[1] if frames.ndim == 2 else 1)
        writer.setsampwidth(2)
        writer.setframerate(rate)
        writer.writeframes(frames.astype("<i2").tobytes())


def at_rate(samples, rate):
    times = numpy.arange(int(len(samples) * rate / 8000)) * (8000 / rate)
    return numpy.round(numpy.interp(times, numpy.arange(len(samples)), samples)).astype(numpy.int16)


def test_other_rates_and_types_go_through_the_programs_resampler(mixed_call, tmp_path):
    samples = samples_of(mixed_call)
    high = at_rate(samples, 44100)
    wav = tmp_path / "call44k.wav"
    write_wav(wav, high, 44100)
    expected = command_line(wav)
    assert [d for d, _, _ in expected] == ["0", "8", "1", "5"]
    assert reported(orvane.decode(high, rate=44100)) == expected
    # The same samples as floats, and as int32, are the same recording.
    assert reported(orvane.decode(high / 32768.0, rate=44100)) == expected
    assert reported(orvane.decode(high.astype(numpy.int32) << 16, rate=44100)) == expected
    # Stereo: mixed, or the line on one channel.
    quiet = numpy.zeros_like(high)
    stereo = numpy.stack([quiet, high], axis=1)
    write_wav(tmp_path / "stereo.wav", stereo, 44100)
    assert reported(orvane.decode(stereo, rate=44100, channel=2)) == \
        command_line(tmp_path / "stereo.wav", "--channel", "2")
    assert reported(orvane.decode(stereo, rate=44100)) == command_line(tmp_path / "stereo.wav")
    # A strided 8 kHz view decodes as the samples it shows.
    doubled = numpy.repeat(samples, 2)[::2]
    assert reported(orvane.decode(doubled)) == command_line(mixed_call)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_any_chunks_give_the_digits_of_the_whole(long_call, seed):
    samples = samples_of(long_call)
    whole = orvane.decode(samples)
    random = numpy.random.default_rng(seed)
    detector = orvane.Detector()
    streamed = []
    at = 0
    while at < len(samples):
        size = int(random.choice([1, 7, 160, 4000, 79999, 80000, 80001, 250000]))
        streamed += detector.feed(samples[at:at + size])
        at += size
    streamed += detector.finish()
    assert streamed == whole
    assert detector.finish() == []


def test_streaming_reports_digits_before_the_end(long_call):
    samples = samples_of(long_call)
    detector = orvane.Detector()
    early = detector.feed(samples[: len(samples) // 2])
    assert early, "no digit from the first half"
    assert early + detector.feed(samples[len(samples) // 2:]) + detector.finish() == \
        orvane.decode(samples)


def test_nothing_decodes_to_no_digits():
    assert orvane.decode(numpy.zeros(0, dtype=numpy.int16)) == []
    assert orvane.decode(b"") == []
    detector = orvane.Detector()
    assert detector.finish() == []


ERRORS = [
    ("missing file", lambda tmp: tmp / "nothing_here.raw", {}, FileNotFoundError, "nothing_here"),
    ("folder", lambda tmp: tmp, {}, IsADirectoryError, ""),
    ("no audio by name", lambda tmp: text_file(tmp), {}, ValueError, "neither an audio format"),
    ("truncated wav", lambda tmp: truncated_wav(tmp), {}, ValueError, "ends early"),
    ("object array", lambda tmp: numpy.array(["a", "b"], dtype=object), {}, TypeError, "dtype"),
    ("complex array", lambda tmp: numpy.zeros(8, dtype=complex), {}, TypeError, "dtype"),
    ("three dimensions", lambda tmp: numpy.zeros((2, 2, 2), dtype=numpy.int16), {}, TypeError,
     "dimension"),
    ("a list", lambda tmp: [1, 2, 3], {}, TypeError, "path, a NumPy array"),
    ("no channels", lambda tmp: numpy.zeros((10, 0), dtype=numpy.int16), {}, ValueError,
     "no channels"),
    ("channel beyond", lambda tmp: numpy.zeros((10, 2), dtype=numpy.int16), {"channel": 3},
     ValueError, "channel"),
    ("channel zero", lambda tmp: numpy.zeros(10, dtype=numpy.int16), {"channel": 0}, ValueError,
     "channel"),
    ("rate zero", lambda tmp: numpy.zeros(10, dtype=numpy.int16), {"rate": 0}, ValueError, "rate"),
    ("rate nan", lambda tmp: numpy.zeros(10, dtype=numpy.float32), {"rate": float("nan")},
     ValueError, "rate"),
    ("rate text", lambda tmp: numpy.zeros(10, dtype=numpy.int16), {"rate": "8000"}, TypeError,
     "rate"),
    ("channel word", lambda tmp: numpy.zeros(10, dtype=numpy.int16), {"channel": "both"},
     TypeError, "'all'"),
    ("pulse code", lambda tmp: numpy.zeros(10, dtype=numpy.int16), {"pulse_code": "uk"},
     ValueError, "new-zealand"),
    ("nan sample", lambda tmp: numpy.array([0.0, float("nan"), 0.0], dtype=numpy.float32), {},
     ValueError, "frame 1 holds NaN"),
    ("infinite sample", lambda tmp: numpy.array([[0.0, 0.0], [0.0, -float("inf")]]), {},
     ValueError, "frame 1 holds an infinite value"),
]


def text_file(folder):
    path = folder / "notes.txt"
    path.write_text("no recording here\n")
    return path


def truncated_wav(folder):
    path = folder / "cut.wav"
    with wave.open(str(path), "wb") as writer:
        writer.setnchannels(1)
        writer.setsampwidth(2)
        writer.setframerate(8000)
        writer.writeframes(b"\0\0" * 8000)
    path.write_bytes(path.read_bytes()[:4000])
    return path


@pytest.mark.parametrize("name,source,options,error,text", ERRORS, ids=[e[0] for e in ERRORS])
def test_bad_input_raises_what_a_user_expects(tmp_path, name, source, options, error, text):
    with pytest.raises(error) as raised:
        orvane.decode(source(tmp_path), **options)
    assert text in str(raised.value)


def test_feed_refuses_what_is_no_int16_stream():
    detector = orvane.Detector()
    with pytest.raises(TypeError):
        detector.feed(numpy.zeros(10, dtype=numpy.float32))
    with pytest.raises(TypeError):
        detector.feed(numpy.zeros((2, 2), dtype=numpy.int16))
    with pytest.raises(ValueError):
        detector.feed(b"\0")
    detector.finish()
    with pytest.raises(ValueError):
        detector.feed(numpy.zeros(10, dtype=numpy.int16))


def test_the_engine_runs_without_the_interpreter_lock(long_call):
    import threading
    import time

    samples = numpy.tile(samples_of(long_call), 8)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        before = len(ticks)
        started = time.monotonic()
        orvane.decode(samples)
        took = time.monotonic() - started
        during = len(ticks) - before
    finally:
        stop.set()
        ticker.join()
    # Not a timing assertion: a thread that holds the lock lets the other
    # run only every switch interval (5 ms); without it, the ticker keeps on.
    if took > 0.05:
        assert during >= 3


def command_line_json(path, *options):
    return json.loads(subprocess.run(
        [program("decodedialing"), "--cli", "--format", "json", *options, str(path)],
        check=True, capture_output=True, text=True).stdout)


def without_position(digit):
    """A digit as the command line's JSON gives it: no sample positions."""
    fields = digit.as_dict()
    del fields["begin"], fields["end"]
    fields.pop("channel", None)
    return fields


def test_details_are_the_command_lines(mixed_call):
    for path in (SAMPLES / "mixed_0815_a.raw", mixed_call):
        expected = command_line_json(path, "--details")["digits"]
        digits = orvane.decode(path, details=True)
        assert [without_position(d) for d in digits] == expected
        assert {d.kind for d in digits} == {"tone", "pulse"}
        for digit in digits:
            assert digit.start_ms == digit.detail["start_ms"]
            assert 0 <= digit.confidence <= 1
            if digit.kind == "tone":
                assert digit.low_hz and digit.pulse_count is None
            else:
                assert digit.pulse_count and digit.low_hz is None
    assert all(d.detail is None for d in orvane.decode(mixed_call))


def test_every_channel_on_its_own(stereo_call):
    expected = command_line_json(stereo_call, "--channel", "all", "--details")["channels"]
    assert [c["number"] for c in expected] == ["123", "4567"]
    frames = numpy.frombuffer(wave.open(str(stereo_call)).readframes(10 ** 7),
                              dtype="<i2").reshape(-1, 2)
    for source in (stereo_call, frames, stereo_call.read_bytes()):
        digits = orvane.decode(source, channel="all", details=True)
        assert [d.channel for d in digits] == [1] * 3 + [2] * 4
        for channel in expected:
            assert [without_position(d) for d in digits if d.channel == channel["channel"]] \
                == channel["digits"]
    # One channel asked for by number is not labelled, as on the command line.
    assert [d.digit for d in orvane.decode(stereo_call, channel=2)] == list("4567")
    assert orvane.decode(stereo_call, channel=2)[0].channel is None


PULSE_CODES = [("standard", "38"), ("sweden", "27"), ("new-zealand", "72")]


@pytest.fixture(scope="module")
def three_and_eight_pulses(tmp_path_factory):
    path = tmp_path_factory.mktemp("pulses") / "pulses_38_a.raw"
    dialgen("--digits", "38", "--mode", "pulse", "--out", str(path))
    return path


@pytest.mark.parametrize("code,number", PULSE_CODES, ids=[c for c, _ in PULSE_CODES])
def test_pulse_codes(three_and_eight_pulses, code, number):
    path = three_and_eight_pulses
    assert command_line_json(path, "--pulse-code", code)["number"] == number
    for wide in (False, True):
        digits = orvane.decode(path, pulse_code=code, wide=wide, details=True)
        assert "".join(d.digit for d in digits) == number
        assert [d.pulse_count for d in digits] == [3, 8]
    detector = orvane.Detector(pulse_code=code)
    streamed = detector.feed(samples_of(path)) + detector.finish()
    assert "".join(d.digit for d in streamed) == number


def capture_json(path, *options):
    """decodedialing --cli --format json of a capture, and its exit status."""
    result = subprocess.run([program("decodedialing"), "--cli", "--format", "json", *options,
                             str(path)], capture_output=True, text=True)
    return json.loads(result.stdout), result.returncode


def instant(text):
    import datetime

    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))


@pytest.mark.parametrize("options,flags", [({}, []), ({"wide": True}, ["--wide"]),
                                           ({"details": True}, ["--details"])])
def test_a_capture_is_the_command_lines_json(captures, options, flags):
    call, _other, _cut = captures
    expected, status = capture_json(call, *flags)
    assert status == 0
    capture = orvane.decode_capture(call, **options)
    assert capture.as_dict() == expected
    assert not capture.partial and capture.error is None
    assert capture.numbers == [stream["number"] for stream in expected["streams"]]
    assert orvane.decode_capture(call.read_bytes(), name=str(call), **options) == capture
    # The three carriers, the stream's counts, and every time twice: from
    # the capture's start and as the same instant in UTC.
    [stream] = capture.streams
    assert "".join(d["digit"] for d in stream["in_band"]) == "159#"
    assert [(e["digit"], e["anomalies"]) for e in stream["events"]] == [("1", []), ("5", [])]
    assert [i["digit"] for i in stream["info"]] == ["9"]
    assert {"packets", "lost", "duplicates", "late"} <= stream.keys() and stream["packets"] > 100
    assert capture.calls[0]["call"] == stream["call"]
    for item in stream["in_band"] + stream["events"] + stream["info"] + stream["side_by_side"]:
        offset = instant(item["time"]) - instant(capture.start)
        assert abs(offset.total_seconds() * 1000 - item["time_ms"]) < 1
    assert ("low_dbfs" in stream["in_band"][0]) == bool(options.get("details"))


def test_a_capture_cut_short_raises_with_what_was_read(captures):
    _call, _other, cut = captures
    expected, status = capture_json(cut)
    assert status == 2
    with pytest.raises(orvane.CaptureError) as raised:
        orvane.decode_capture(str(cut))
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) == "%s: %s" % (cut, expected["error"])
    capture = raised.value.capture
    assert capture.partial and capture.as_dict() == expected
    assert capture.streams[0]["in_band"], "what came before the cut is kept"


CAPTURE_ERRORS = [
    ("decode a capture", lambda c, r: orvane.decode(c), ValueError, "orvane.decode_capture"),
    ("decode its bytes", lambda c, r: orvane.decode(c.read_bytes()), ValueError,
     "orvane.decode_capture"),
    ("a recording", lambda c, r: orvane.decode_capture(r), ValueError, "not a packet capture"),
    ("missing", lambda c, r: orvane.decode_capture(c.parent / "none.pcap"), FileNotFoundError,
     "none.pcap"),
    ("no path", lambda c, r: orvane.decode_capture(42), TypeError, "path"),
]


@pytest.mark.parametrize("name,call,error,text", CAPTURE_ERRORS, ids=[e[0] for e in CAPTURE_ERRORS])
def test_captures_and_recordings_are_told_apart(captures, mixed_call, name, call, error, text):
    with pytest.raises(error) as raised:
        call(captures[0], mixed_call)
    assert text in str(raised.value)
