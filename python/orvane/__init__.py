"""Orvane: the digits dialled on a telephone line, from a recording.

    >>> import orvane
    >>> [d.digit for d in orvane.decode("samples/mixed_0815_a.raw")]
    ['0', '8', '1', '5']

``decode`` runs the detector of ``decodedialing --cli`` over a file, a NumPy
array or a recording's bytes and gives the digits it reports, with the same
times. ``Detector`` does the same for audio that arrives in chunks. The
batch over many recordings, on one machine or a Dask cluster, is
``python3 -m orvane.batch`` (or ``orvane-batch``).
"""

import os

from . import _orvane

__all__ = ["Digit", "Detector", "decode", "SAMPLE_RATE", "__version__"]
__version__ = _orvane.__version__

#: Samples per second the detector works at; other rates are resampled.
SAMPLE_RATE = _orvane.SAMPLE_RATE


class Digit:
    """One reported digit.

    ``digit`` is ``"0"``-``"9"``, ``"*"``, ``"#"``, ``"."`` (a single low
    tone such as dial tone) or ``"!"`` (a one-pulse digit in doubt);
    ``time_ms`` its time in milliseconds from the start of the recording;
    ``kind`` ``"tone"`` or ``"pulse"``; ``begin`` and ``end`` the sample
    positions (at 8000 per second) where it begins and ends.
    """

    __slots__ = ("digit", "time_ms", "kind", "begin", "end")

    def __init__(self, digit, time_ms, kind, begin, end):
        self.digit = digit
        self.time_ms = time_ms
        self.kind = kind
        self.begin = begin
        self.end = end

    def _fields(self):
        return tuple(getattr(self, name) for name in self.__slots__)

    def as_dict(self):
        """The digit's fields as a dict (what JSON output carries)."""
        return {name: getattr(self, name) for name in self.__slots__}

    def __eq__(self, other):
        if not isinstance(other, Digit):
            return NotImplemented
        return self._fields() == other._fields()

    def __hash__(self):
        return hash(self._fields())

    def __repr__(self):
        return "Digit(%r, time_ms=%d, kind=%r, begin=%d, end=%d)" % self._fields()


def _digits(rows):
    return [Digit(*row) for row in rows]


def _channel(channel):
    if channel is None:
        return 0
    if isinstance(channel, bool) or not isinstance(channel, int):
        raise TypeError("channel must be a channel number (1 is the first) or None")
    if channel < 1:
        raise ValueError("channel must be 1 or more (None mixes the channels)")
    return channel


def _numpy():
    try:
        import numpy
    except ImportError:  # arrays cannot have been passed without it
        return None
    return numpy


def _run(source, channel, wide, pulse, rate, name):
    """decode() with the addresses of the buffers the detector was handed."""
    channel = _channel(channel)
    wide = bool(wide)
    pulse = bool(pulse)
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
        return _orvane.decode_array(source, float(rate), channel, wide, pulse)
    raw_rate = None
    if rate is not None:
        if isinstance(rate, bool) or not isinstance(rate, int):
            raise TypeError("rate of a raw recording must be a whole number of samples per second")
        raw_rate = rate
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _orvane.decode_bytes(source, name or "", channel, raw_rate, wide, pulse)
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(source)
        if path != "-":
            # The exceptions a user expects of a file that is not there.
            with open(path, "rb"):
                pass
        return _orvane.decode_path(path, channel, raw_rate, wide, pulse)
    raise TypeError(
        "orvane.decode takes a path, a NumPy array of samples or a recording's bytes, not %s"
        % type(source).__name__)


def decode(source, *, channel=None, wide=False, pulse=True, rate=None, name=None):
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
    ``wide=True`` opts into the wide reception of quiet and twisted tones and
    real lines' clicks; ``pulse=False`` reports touch-tone digits only.

    Returns a list of ``Digit``. Raises ``FileNotFoundError`` (and the other
    ``OSError`` of opening a file), ``ValueError`` with the reason for a
    recording that cannot be read, ``TypeError`` for an unusable source or
    array. The interpreter lock is released while the detector runs.
    """
    digits, _buffers, _warning = _run(source, channel, wide, pulse, rate, name)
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
    pulse digits wait for a convincing one, as in a file).
    """

    def __init__(self, *, wide=False, pulse=True):
        self._stream = _orvane.StreamDecoder(bool(wide), bool(pulse))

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
