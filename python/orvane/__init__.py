"""Orvane: the digits dialled on a telephone line, from a recording.

    >>> import orvane
    >>> [d.digit for d in orvane.decode("samples/mixed_0815_a.raw")]
    ['0', '8', '1', '5']

``decode`` runs the detector of ``decodedialing --cli`` over a file, a NumPy
array or a recording's bytes and gives the digits it reports, with the same
times. ``Detector`` does the same for audio that arrives in chunks.
``decode_capture`` decodes a VoIP packet capture (pcap, pcapng): its calls,
its RTP streams and each stream's digits, in-band, as telephone-events and
as SIP INFO, side by side. The
batch over many recordings, on one machine or a Dask cluster, is
``python3 -m orvane.batch`` (or ``orvane-batch``).
"""

import json
import os
import shutil
import tempfile

from . import _orvane

__all__ = ["Digit", "Detector", "decode", "Capture", "CaptureError", "decode_capture",
           "DETAIL_FIELDS", "PULSE_CODES", "SAMPLE_RATE", "__version__"]
__version__ = _orvane.__version__

#: Samples per second the detector works at; other rates are resampled.
SAMPLE_RATE = _orvane.SAMPLE_RATE


#: The names of a digit's detail (``details=True``), as
#: ``decodedialing --cli --format json --details`` writes them.
DETAIL_FIELDS = ("start_ms", "end_ms", "start_sample", "end_sample", "low_hz", "high_hz",
                 "low_dbfs", "high_dbfs", "twist_db", "snr_db", "pulse_count",
                 "pulses_per_second", "break_ratio", "click_dbfs", "confidence")

#: The national pulse codes: how many pulses stand for a digit.
PULSE_CODES = ("standard", "sweden", "new-zealand")


class Digit:
    """One reported digit.

    ``digit`` is ``"0"``-``"9"``, ``"*"``, ``"#"``, ``"A"``-``"D"`` (wide
    reception), ``"."`` (a single low tone such as dial tone) or ``"!"`` (a
    one-pulse digit in doubt); ``time_ms`` its time in milliseconds from the
    start of the recording; ``kind`` ``"tone"`` or ``"pulse"``; ``begin`` and
    ``end`` the sample positions (at 8000 per second) where the detector
    places it; ``channel`` the channel it was dialled on (1 is the first)
    when every channel was decoded (``channel="all"``), otherwise None.

    With ``details=True``, ``detail`` is a dict of the digit's measured
    detail exactly as ``decodedialing --cli --format json --details`` gives
    it (the members of its kind only; None where nothing was measured), and
    each name of ``DETAIL_FIELDS`` is also an attribute (None where the
    digit has no such member). Without it ``detail`` is None.
    """

    __slots__ = ("digit", "time_ms", "kind", "begin", "end", "channel", "detail")

    def __init__(self, digit, time_ms, kind, begin, end, channel=None, detail=None):
        self.digit = digit
        self.time_ms = time_ms
        self.kind = kind
        self.begin = begin
        self.end = end
        self.channel = channel
        self.detail = detail

    def __getattr__(self, name):
        if name in DETAIL_FIELDS:
            detail = object.__getattribute__(self, "detail")
            return None if detail is None else detail.get(name)
        raise AttributeError("'Digit' object has no attribute %r" % name)

    def _fields(self):
        detail = None if self.detail is None else tuple(self.detail.items())
        return (self.digit, self.time_ms, self.kind, self.begin, self.end, self.channel, detail)

    def as_dict(self):
        """The digit's fields as a dict: digit, time_ms, kind, begin, end,
        channel when decoded per channel, and the detail's members when
        measured (those of the command line's JSON digit)."""
        fields = {name: getattr(self, name) for name in ("digit", "time_ms", "kind", "begin", "end")}
        if self.channel is not None:
            fields["channel"] = self.channel
        if self.detail is not None:
            fields.update(self.detail)
        return fields

    def __eq__(self, other):
        if not isinstance(other, Digit):
            return NotImplemented
        return self._fields() == other._fields()

    def __hash__(self):
        return hash(self._fields())

    def __repr__(self):
        text = "Digit(%r, time_ms=%d, kind=%r, begin=%d, end=%d" % self._fields()[:5]
        if self.channel is not None:
            text += ", channel=%d" % self.channel
        if self.detail is not None:
            text += ", detail=%r" % (self.detail,)
        return text + ")"


def _digits(rows):
    return [Digit(digit, time_ms, kind, begin, end, channel,
                  detail)
            for digit, time_ms, kind, begin, end, channel, detail in rows]


def _channel(channel):
    if channel is None:
        return 0
    if channel == "all":
        return _orvane.ALL_CHANNELS
    if isinstance(channel, bool) or not isinstance(channel, int):
        raise TypeError("channel must be a channel number (1 is the first), 'all' or None")
    if channel < 1:
        raise ValueError("channel must be 1 or more, 'all' or None (the channels mixed)")
    return channel


def _pulse_code(pulse_code):
    if not isinstance(pulse_code, str):
        raise TypeError("pulse_code must be one of %s" % ", ".join(map(repr, PULSE_CODES)))
    if pulse_code not in PULSE_CODES:
        raise ValueError("pulse_code must be 'standard', 'sweden' or 'new-zealand', not %r"
                         % pulse_code)
    return pulse_code


def _numpy():
    try:
        import numpy
    except ImportError:  # arrays cannot have been passed without it
        return None
    return numpy


def _head(data):
    """The first four bytes of a bytes-like object, to know a capture by."""
    try:
        return memoryview(data).cast("B")[:4].tobytes()
    except TypeError:  # not contiguous: no file's bytes, which decode refuses anyway
        return b""


def _run(source, channel, wide, pulse, rate, name, pulse_code="standard", details=False):
    """decode() with the addresses of the buffers the detector was handed."""
    channel = _channel(channel)
    wide = bool(wide)
    pulse = bool(pulse)
    options = (_pulse_code(pulse_code), bool(details))
    numpy = _numpy()
    if numpy is not None and isinstance(source, numpy.ndarray):
        if rate is None:
            rate = SAMPLE_RATE
        if isinstance(rate, bool) or not isinstance(rate, (int, float)):
            raise TypeError("rate must be a number of samples per second")
        if not rate > 0:
            raise ValueError("rate must be more than 0 samples per second")
        if source.dtype.kind in "iuf" and not source.dtype.isnative:
            source = source.astype(source.dtype.newbyteorder("="))
        return _orvane.decode_array(source, float(rate), channel, wide, pulse, *options)
    raw_rate = None
    if rate is not None:
        if isinstance(rate, bool) or not isinstance(rate, int):
            raise TypeError("rate of a raw recording must be a whole number of samples per second")
        raw_rate = rate
    if isinstance(source, (bytes, bytearray, memoryview)):
        if _orvane.is_capture_bytes(_head(source)):
            raise ValueError("%s: a packet capture, which orvane.decode_capture decodes (its "
                             "streams, each with its digits)" % (name or "the bytes"))
        return _orvane.decode_bytes(source, name or "", channel, raw_rate, wide, pulse,
                                    *options)
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(source)
        if path != "-":
            # The exceptions a user expects of a file that is not there.
            with open(path, "rb"):
                pass
            if _orvane.is_capture(path):
                raise ValueError("%s: a packet capture, which orvane.decode_capture decodes (its "
                                 "streams, each with its digits)" % path)
        return _orvane.decode_path(path, channel, raw_rate, wide, pulse, *options)
    raise TypeError(
        "orvane.decode takes a path, a NumPy array of samples or a recording's bytes, not %s"
        % type(source).__name__)


def decode(source, *, channel=None, wide=False, pulse=True, rate=None, name=None,
           pulse_code="standard", details=False):
    """The digits dialled in a recording, as ``decodedialing --cli`` reports them.

    ``source`` is one of:

    - a path (``str`` or path-like): every format the programs read (raw
      ``.raw`` files, WAV, FLAC, Ogg, AIFF ... at any rate and channel count);
    - a NumPy array of samples, one dimension (mono) or two (frames by
      channels): int16 at 8000 Hz is used in place, without a copy; other
      dtypes (int8, uint8, int32 full scale; float32, float64 from -1 to 1)
      and other rates (``rate=``) are converted by the programs' resampler;
    - ``bytes`` (or ``bytearray``, ``memoryview``): a recording's file
      contents, audio when the header says so, otherwise raw 16-bit
      little-endian samples at ``rate`` (default 8000). ``name`` may give the
      file's name, which then decides as it would for the file.

    ``channel`` takes one channel (1 is the first) instead of mixing them;
    ``channel="all"`` decodes each channel on its own (``--channel all``):
    the list holds channel 1's digits, then channel 2's ..., each digit with
    its ``channel``. ``wide=True`` opts into the wide reception of quiet and
    twisted tones and real lines' clicks; ``pulse=False`` reports
    touch-tone digits only. ``pulse_code`` says how many pulses stand for a
    digit (``--pulse-code``): ``"standard"`` (n pulses mean n, ten mean 0),
    ``"sweden"`` (n + 1 mean n) or ``"new-zealand"`` (10 - n mean n).
    ``details=True`` measures each digit's detail (``--details``: start and
    end, tone frequencies, levels, twist and SNR, or pulse count, rate,
    break ratio and click level, and a confidence 0-1); see ``Digit``.

    Returns a list of ``Digit``. Raises ``FileNotFoundError`` (and the other
    ``OSError`` of opening a file), ``ValueError`` with the reason for a
    recording that cannot be read (and for a packet capture, which
    ``decode_capture`` decodes), ``TypeError`` for an unusable source or
    array. The interpreter lock is released while the detector runs.
    """
    digits, _buffers, _warning = _run(source, channel, wide, pulse, rate, name, pulse_code,
                                      details)
    return _digits(digits)


class Detector:
    """The detector for audio that arrives in chunks (a live line, a long
    recording read piece by piece).

        detector = orvane.Detector()
        for chunk in chunks:                  # int16 samples at 8000 Hz
            for digit in detector.feed(chunk):
                print(digit)
        for digit in detector.finish():
            print(digit)

    ``feed`` returns the digits reported so far that it has not returned
    before, ``finish`` the rest; together they are exactly ``decode`` of all
    the samples at once, whatever the chunk sizes. The detector works on
    10 s buffers, so a digit comes out some seconds after it was fed (held
    pulse digits wait for a convincing one, as in a file). ``pulse_code``
    is decode's.

    There is no ``details`` here: the detail of a digit is measured from
    the samples around it once the detector has reported it, and the
    streaming detector lets go of the samples behind it (it keeps about one
    buffer, not the stream), so it cannot measure what decode measures.
    Decode the recorded stream with ``decode(..., details=True)`` for it.
    """

    def __init__(self, *, wide=False, pulse=True, pulse_code="standard"):
        self._stream = _orvane.StreamDecoder(bool(wide), bool(pulse), _pulse_code(pulse_code))

    def feed(self, samples):
        """Appends int16 samples at 8000 Hz (a NumPy array or bytes of
        16-bit little-endian samples); returns the digits found meanwhile."""
        numpy = _numpy()
        if numpy is None:
            raise TypeError("Detector.feed needs NumPy")
        if isinstance(samples, (bytes, bytearray, memoryview)):
            if len(samples) % 2:
                raise ValueError("bytes of 16-bit samples come in pairs")
            samples = numpy.frombuffer(samples, dtype="<i2")
        if not isinstance(samples, numpy.ndarray):
            raise TypeError("Detector.feed takes a NumPy array of int16 samples or bytes, not %s"
                            % type(samples).__name__)
        if samples.dtype != numpy.dtype("int16") and samples.dtype != numpy.dtype("<i2"):
            raise TypeError("Detector.feed takes int16 samples at 8000 Hz, not %s" % samples.dtype)
        if samples.ndim != 1:
            raise TypeError("Detector.feed takes one dimension of samples, not %d" % samples.ndim)
        if self._stream.finished:
            raise ValueError("the stream has been finished")
        return _digits(self._stream.feed(numpy.ascontiguousarray(samples, dtype=numpy.int16)))

    def finish(self):
        """Ends the stream; returns the digits not yet returned."""
        return _digits(self._stream.finish())

    @property
    def finished(self):
        return self._stream.finished


class Capture:
    """A decoded packet capture, as ``decodedialing --cli --format json``
    writes it (the same members, names and values, json's types: dicts,
    lists, str, int, float, None).

    ``file`` the name it was decoded under; ``start`` the capture time of
    its first packet (ISO 8601, UTC, ms: ``"2023-11-14T22:13:20.000Z"``);
    ``packets`` the records read; ``calls`` a dict per SIP call (``call``,
    ``from``, ``to``); ``streams`` a dict per RTP stream (one direction of
    one call), in the order they began; ``notes`` what was not read or
    looked wrong; ``error`` why the capture could not be read whole, or
    None.

    A stream: ``stream`` (its number, from 1), ``source`` and
    ``destination`` ("address:port"), ``ssrc``, ``ssrc_changes``, ``call``,
    ``codec``, ``payload_type``, ``telephone_event_payload_type``,
    ``time_ms`` and ``time`` (its audio's start), ``duration_ms``,
    ``packets``, ``lost``, ``duplicates``, ``late``, ``number`` (the keys of
    its digits side by side), and its digits:

    - ``in_band``: what the detector heard in the audio (``digit``,
      ``time_ms``, ``time``, ``stream_ms`` from the stream's audio start,
      ``kind``; with ``details=True`` the members of ``DETAIL_FIELDS``);
    - ``events``: RTP telephone-events (``digit``, ``event``, times,
      ``rtp_timestamp``, ``duration_ms``, ``volume``, ``ended``,
      ``end_packets``, ``marker``, ``anomalies`` such as ``"no end
      packet"``);
    - ``info``: SIP INFO digits its sender signalled (``index``, ``digit``,
      times, ``duration_ms``, ``source``, ``destination``);
    - ``side_by_side``: the three matched up, one entry per key (times,
      ``kind`` such as ``"agreed"``, ``keys``, and the index into each list
      of the digit each carrier gave, or None).

    Every ``time_ms`` is milliseconds from the capture's first packet;
    every ``time`` the same instant as ISO 8601 in UTC.
    """

    __slots__ = ("file", "start", "packets", "calls", "streams", "notes", "error")

    def __init__(self, members):
        self.file = members["file"]
        self.start = members["capture"]["start"]
        self.packets = members["capture"]["packets"]
        self.calls = members["calls"]
        self.streams = members["streams"]
        self.notes = members["notes"]
        self.error = members["error"]

    @property
    def partial(self):
        """Whether the capture could not be read whole (``error`` says why):
        what it holds is what was read up to there."""
        return self.error is not None

    @property
    def numbers(self):
        """Each stream's keys, side by side, in stream order (what
        ``decodedialing --cli --format number`` prints)."""
        return [stream["number"] for stream in self.streams]

    def as_dict(self):
        """The json object of ``decodedialing --cli --format json``."""
        return {"file": self.file, "capture": {"start": self.start, "packets": self.packets},
                "calls": self.calls, "streams": self.streams, "notes": self.notes,
                "error": self.error}

    def __eq__(self, other):
        if not isinstance(other, Capture):
            return NotImplemented
        return self.as_dict() == other.as_dict()

    __hash__ = None

    def __repr__(self):
        return "Capture(%r, start=%r, streams=%d, numbers=%r%s)" % (
            self.file, self.start, len(self.streams), self.numbers,
            ", error=%r" % self.error if self.error is not None else "")


class CaptureError(ValueError):
    """A packet capture that could not be read whole (cut off in the middle
    of a record, or holding no RTP stream): ``capture`` holds what was read
    up to there (a ``Capture`` whose ``error`` is the reason). A
    ``ValueError``, as ``decode`` raises for a recording that cannot be
    read; the message is ``"FILE: reason"``."""

    def __init__(self, message, capture):
        super().__init__(message)
        self.capture = capture


def decode_capture(source, *, wide=False, details=False, name=None):
    """The calls, RTP streams and digits of a VoIP packet capture, as
    ``decodedialing --cli --format json`` gives them.

    ``source`` is a path (pcap or pcapng, whatever its name) or the
    capture's bytes (``bytes``, ``bytearray``, ``memoryview``; ``name``
    then names it in the result). Each stream's audio goes through the
    detector for touch-tone digits (dial pulses do not cross a packet
    network); ``wide=True`` is the wide reception, ``details=True``
    measures each in-band digit's detail.

    Returns a ``Capture``. Raises ``FileNotFoundError`` (and the other
    ``OSError`` of opening a file), ``ValueError`` for a file that is no
    packet capture (``decode`` reads recordings), and ``CaptureError`` (a
    ``ValueError``) for a capture that cannot be read whole, with what was
    read before it as its ``capture``. The interpreter lock is released
    while the capture is decoded.
    """
    if isinstance(source, (bytes, bytearray, memoryview)):
        folder = tempfile.mkdtemp(prefix="orvane-capture-")
        try:
            path = os.path.join(folder, "capture.pcap")
            with open(path, "wb") as copy:
                copy.write(source)
            return _decode_capture_file(path, name or "<bytes>", wide, details)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(source)
        with open(path, "rb"):  # the exceptions a user expects of a missing file
            pass
        return _decode_capture_file(path, path if name is None else name, wide, details)
    raise TypeError("orvane.decode_capture takes a path or a capture's bytes, not %s"
                    % type(source).__name__)


def _decode_capture_file(path, file, wide, details):
    if not _orvane.is_capture(path):
        raise ValueError("%s: not a packet capture (pcap or pcapng); orvane.decode reads "
                         "recordings" % file)
    whole, text = _orvane.decode_capture(path, file, bool(wide), bool(details))
    capture = Capture(json.loads(text))
    if not whole:
        raise CaptureError("%s: %s" % (file, capture.error), capture)
    return capture
