// orvane._orvane: the engine for Python. Every decode runs the single-file
// detector's own logic (TDetectLogic, in blocking mode, as its command line
// does), and every batch row comes from the workbench's logic (TBatchRun,
// as each job of its command line runs it) and its row writers, so Python
// gets the digits, times and rows of the programs. A packet capture is
// decoded by the session's CaptureDecoding, as decodedialing and bulkdecode
// decode it, and comes out as their json and rows. The interpreter lock is
// released while the engine runs; the public API with its Python types and
// exceptions lives in orvane/__init__.py.
#include "BatchRows.h"
#include "BatchRun.h"
#include "CaptureDecoding.h"
#include "DetectCommandLine.h"
#include "DetectLogic.h"
#include "DigitReport.h"
#include "QuietBatchDisplay.h"
#include "StreamDecoder.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace py = pybind11;

namespace {

using TDetectedDigit = TDetectLogic::TDetectedDigit;

// Channel -1: every channel of the recording, each on its own.
constexpr int AllChannels = -1;

// The detail's members as --format json --details gives them (names,
// omissions and rounding are the command line's), as a dict: a whole value
// as int, others as float, nothing measured as None, as json would read.
py::dict DetailDict(const DigitDetail::TDigitDetail& Detail) {
    py::dict Dict;
    for (const auto& [Name, Value] : DigitReport::Members(Detail)) {
        if (Value.empty())
            Dict[Name.c_str()] = py::none();
        else if (Value.find_first_of(".eE") == std::string::npos)
            Dict[Name.c_str()] = py::int_(std::stoll(Value));
        else
            Dict[Name.c_str()] = py::float_(std::stod(Value));
    }
    return Dict;
}

// digit, time_ms, kind, begin, end, channel (None unless every channel is
// decoded), detail (a dict, or None): what orvane.Digit is made of.
void AppendDigitTuples(py::list& List, const std::vector<TDetectedDigit>& Digits, size_t From = 0,
                       int Channel = 0,
                       const std::vector<DigitDetail::TDigitDetail>* Details = nullptr) {
    for (size_t I = From; I < Digits.size(); ++I) {
        const TDetectedDigit& D = Digits[I];
        List.append(py::make_tuple(std::string(1, D.Digit), D.TimeTicks,
                                   DetectCommandLine::KindOf(D.IsDTMF), D.BeginPosition,
                                   D.EndPosition,
                                   Channel > 0 ? py::object(py::int_(Channel)) : py::none(),
                                   Details ? py::object(DetailDict((*Details)[I])) : py::none()));
    }
}

py::list DigitTuples(const std::vector<TDetectedDigit>& Digits, size_t From = 0) {
    py::list List;
    AppendDigitTuples(List, Digits, From);
    return List;
}

// What decode() asks beyond the reading: the command line's detector options.
struct TDecodeOptions {
    bool Wide = false, Pulse = true, Details = false;
    TPulseCode Code = pcStandard;
};

TPulseCode PulseCodeOf(const std::string& Name) {
    TPulseCode Code = pcStandard;
    if (!DigitReport::ParsePulseCode(Name, Code))
        throw py::value_error("pulse_code must be 'standard', 'sweden' or 'new-zealand', not '" +
                              Name + "'");
    return Code;
}

// A detector set up as the command line sets it up, with the options of
// orvane.decode.
struct TDecodeRun {
    TDetectLogic Logic{nullptr, [](const std::string&) {}, nullptr};
    std::string Failure;
    // Each buffer handed to the detector: where it lies and how long it is.
    std::vector<std::pair<std::uintptr_t, int>> Buffers;

    TDecodeOptions Options;

    explicit TDecodeRun(const TDecodeOptions& DecodeOptions) : Options(DecodeOptions) {
        Logic.SetFailureSink(
            [this](const std::string&, const std::string& Detail) { Failure = Detail; });
        Logic.SetKeepSamples(Options.Details);
        Logic.DigitDetector1->SetIgnorePulseDigits(!Options.Pulse);
        Logic.DigitDetector1->SetPulseCode(Options.Code);
        Logic.DigitDetector1->SetReception(Options.Wide ? rcWide : rcClassic);
        Logic.DigitDetector1->SetBlocking(true);
        TSupplyBufferEvent Supply = Logic.DigitDetector1->GetDoSupplyBuffer();
        Logic.DigitDetector1->SetDoSupplyBuffer([this, Supply](TComponent* Sender, short*& Buffer,
                                                               int& Length, bool& IsLast,
                                                               int Position) {
            Supply(Sender, Buffer, Length, IsLast, Position);
            if (Buffers.size() < Buffers.capacity())
                Buffers.emplace_back(reinterpret_cast<std::uintptr_t>(Buffer), Length);
        });
        Buffers.reserve(4096);
    }

    // Runs the recording the reader holds and adds its digits (labelled
    // with Channel when it is one of all) and buffers to the lists;
    // ValueError on a read failure.
    void Run(const std::string& Name, int Channel, py::list& Digits, py::list& Supplied,
             std::string& Warning) {
        std::string Reason;
        if (!Logic.Start(Name, Reason))
            throw py::value_error(Reason);
        std::vector<DigitDetail::TDigitDetail> Details;
        {
            py::gil_scoped_release Unlocked;
            Logic.DetectToEnd();
            if (Options.Details && !Logic.ReadFailed()) {
                std::vector<TReportedDigit> Spans;
                for (const auto& D : Logic.GetDigits())
                    Spans.push_back({D.Digit, D.TimeTicks, D.IsDTMF, D.BeginPosition, D.EndPosition,
                                     D.Evidence});
                Details = DigitReport::Measure(Logic.GetSamples(), Spans, Options.Code,
                                               Options.Wide ? rcWide : rcClassic);
            }
        }
        if (Logic.ReadFailed())
            throw py::value_error(Failure.empty() ? Logic.GetReadFailure() : Failure);
        for (const auto& [Address, Length] : Buffers)
            Supplied.append(py::make_tuple(Address, Length));
        AppendDigitTuples(Digits, Logic.GetDigits(), 0, Channel,
                          Options.Details ? &Details : nullptr);
        if (Warning.empty())
            Warning = Logic.GetWarning();
    }
};

// Decodes what Open opens (Open(Reader, Format, Error)): the channel asked
// for or the mix, or with AllChannels each channel on its own in turn, as
// the command line's --channel all does. Returns (digits, buffers, warning).
// KnownChannels, when more than 0, is the source's channel count (an array's
// shape tells it; the reader counts a file's).
template <typename TOpen>
py::tuple DecodeChannels(int Channel, const TRecordingFormat& Format, const std::string& Name,
                         const std::string& Where, const TDecodeOptions& Options, TOpen Open,
                         int KnownChannels = 0) {
    std::vector<int> Channels{Channel};
    if (Channel == AllChannels && KnownChannels > 0) {
        Channels.clear();
        for (int C = 1; C <= KnownChannels; ++C)
            Channels.push_back(C);
    } else if (Channel == AllChannels) {
        TRecordingReader Probe;
        std::string Error;
        if (!Open(Probe, Format, Error))
            throw py::value_error(Where + Error);
        Channels.clear();
        for (int C = 1; C <= Probe.GetChannelCount(); ++C)
            Channels.push_back(C);
    }
    py::list Digits, Supplied;
    std::string Warning;
    for (int C : Channels) {
        TDecodeRun Run(Options);
        TRecordingFormat ChannelFormat = Format;
        ChannelFormat.Channel = C == AllChannels ? 0 : C;
        std::string Error;
        bool Opened;
        {
            py::gil_scoped_release Unlocked;
            Opened = Open(Run.Logic.GetReader(), ChannelFormat, Error);
        }
        if (!Opened)
            throw py::value_error(Where + Error);
        Run.Run(Name, Channel == AllChannels ? C : 0, Digits, Supplied, Warning);
    }
    return py::make_tuple(Digits, Supplied, Warning);
}

TRecordingFormat FormatOf(int Channel, std::optional<int> RawRate, bool ForceRaw) {
    TRecordingFormat Format;
    if (Channel < 0 && Channel != AllChannels)
        throw py::value_error("channel must be 1 or more, 'all' or None (the channels mixed)");
    Format.Channel = std::max(Channel, 0);
    Format.ForceRaw = ForceRaw;
    if (RawRate) {
        if (*RawRate < 1000 || *RawRate > 768000)
            throw py::value_error("rate must be from 1000 to 768000 samples per second");
        Format.RawRate = *RawRate;
    }
    return Format;
}

TDecodeOptions OptionsOf(bool Wide, bool Pulse, const std::string& PulseCode, bool Details) {
    TDecodeOptions Options;
    Options.Wide = Wide;
    Options.Pulse = Pulse;
    Options.Details = Details;
    Options.Code = PulseCodeOf(PulseCode);
    return Options;
}

py::tuple DecodePath(const std::string& Path, int Channel, std::optional<int> RawRate, bool Wide,
                     bool Pulse, const std::string& PulseCode, bool Details) {
    return DecodeChannels(Channel, FormatOf(Channel, RawRate, false), Path, Path + ": ",
                          OptionsOf(Wide, Pulse, PulseCode, Details),
                          [&Path](TRecordingReader& Reader, const TRecordingFormat& Format,
                                  std::string& Error) { return Reader.Open(Path, Format, Error); });
}

py::tuple DecodeBytes(const py::buffer& Bytes, const std::string& Name, int Channel,
                      std::optional<int> RawRate, bool Wide, bool Pulse,
                      const std::string& PulseCode, bool Details) {
    // The buffer stays exported (a bytearray cannot be resized) while the
    // detector reads it.
    py::buffer_info Info = Bytes.request();
    if (Info.ndim > 1 && Info.strides.back() != Info.itemsize)
        throw py::type_error("the recording's bytes must lie one after the other");
    const size_t Size = static_cast<size_t>(Info.size) * static_cast<size_t>(Info.itemsize);
    const void* Data = Info.ptr;
    return DecodeChannels(Channel, FormatOf(Channel, RawRate, RawRate.has_value()), Name,
                          (Name.empty() ? std::string("the bytes") : Name) + ": ",
                          OptionsOf(Wide, Pulse, PulseCode, Details),
                          [&Name, Data, Size](TRecordingReader& Reader,
                                              const TRecordingFormat& Format, std::string& Error) {
                              return Reader.OpenBytes(Name, Data, Size, Format, Error);
                          });
}

TSampleType SampleTypeOf(const py::dtype& Type) {
    const char Kind = Type.kind();
    const auto Size = Type.itemsize();
    if (Kind == 'i' && Size == 1)
        return stInt8;
    if (Kind == 'u' && Size == 1)
        return stUInt8;
    if (Kind == 'i' && Size == 2)
        return stInt16;
    if (Kind == 'i' && Size == 4)
        return stInt32;
    if (Kind == 'f' && Size == 4)
        return stFloat32;
    if (Kind == 'f' && Size == 8)
        return stFloat64;
    throw py::type_error("samples of dtype " +
                         py::str(static_cast<const py::handle&>(Type)).cast<std::string>() +
                         " cannot be decoded: int8, uint8, int16, int32, float32 or float64 "
                         "samples are (integers full scale, floats from -1 to 1)");
}

py::tuple DecodeArray(const py::array& Samples, double Rate, int Channel, bool Wide, bool Pulse,
                      const std::string& PulseCode, bool Details) {
    if (Samples.ndim() != 1 && Samples.ndim() != 2)
        throw py::type_error("samples must be an array of one dimension (mono) or two (frames "
                             "by channels), not " +
                             std::to_string(Samples.ndim()));
    TSampleArray Array;
    Array.Type = SampleTypeOf(Samples.dtype());
    if (!Samples.dtype().attr("isnative").cast<bool>())
        throw py::type_error("samples must be in the machine's byte order");
    Array.Data = Samples.data();
    Array.Frames = Samples.shape(0);
    Array.Channels = Samples.ndim() == 2 ? static_cast<int>(Samples.shape(1)) : 1;
    Array.FrameStride = Samples.strides(0);
    Array.ChannelStride = Samples.ndim() == 2 ? Samples.strides(1) : Samples.itemsize();
    Array.Rate = Rate;
    if (Array.Channels < 1)
        throw py::value_error("the samples have no channels");
    return DecodeChannels(
        Channel, FormatOf(Channel, std::nullopt, false), "<samples>", "",
        OptionsOf(Wide, Pulse, PulseCode, Details),
        [&Array](TRecordingReader& Reader, const TRecordingFormat& Format, std::string& Error) {
            return Reader.OpenArray(Array, Format, Error);
        },
        Array.Channels);
}

// Labelled: the row of one channel of a recording (--channel all); Details:
// with every digit's detail. "csv" holds the row's lines (with Details one
// per digit, none for a recording without digits), as the command line
// writes them.
py::dict RowOf(const TBatchResult& R, bool Labelled, bool Details, bool Streams = false) {
    py::dict Row;
    Row["file"] = R.FileName;
    Row["channel"] = Labelled ? py::object(py::int_(R.Channel)) : py::object(py::none());
    Row["dialled"] = R.Undialled ? py::object(py::none()) : py::object(py::str(R.Dialed));
    Row["undialled"] = R.Undialled;
    Row["detected"] = R.Unreadable ? py::object(py::none()) : py::object(py::str(R.Detected));
    Row["match"] = R.Match;
    Row["unreadable"] = R.Unreadable;
    Row["error"] = R.Error;
    Row["stream"] = R.Stream > 0 ? py::object(py::int_(R.Stream)) : py::object(py::none());
    Row["json"] = BatchRows::JsonRow(R, Labelled, Details);
    Row["csv"] = Details ? BatchRows::CsvDigitRows(R, Labelled)
                         : std::vector<std::string>{BatchRows::CsvRow(R, Labelled, Streams)};
    return Row;
}

// A job of bulkdecode's command line: one batch run that decodes one
// recording after another on its thread, as each of the program's jobs does.
struct TBatchJob {
    TQuietBatchDisplay Display;
    TBatchRun Logic{nullptr, &Display};
    TBatchJob() {
        Logic.SetBlocking(true);
        Logic.SetSupplySeededPerRecording(true);
    }
};

// A capture's bytes as a file: the capture reader reads from a path. The
// copy lies in a folder of its own under the recording's own name, which
// carries the dialled number, and goes with the folder.
class TTemporaryCopy {
public:
    TTemporaryCopy(const std::string& File, const char* Data, size_t Size) {
        std::string Folder =
            (std::filesystem::temp_directory_path(FFailure) / "orvane-capture-XXXXXX").string();
        if (FFailure || !::mkdtemp(Folder.data())) {
            FError = "cannot make a temporary folder for the capture's bytes";
            return;
        }
        FFolder = Folder;
        std::string Name = std::filesystem::path(File).filename().string();
        if (Name.empty() || Name == "." || Name == "..")
            Name = "capture";
        FPath = FFolder + "/" + Name;
        std::FILE* Out = std::fopen(FPath.c_str(), "wb");
        const bool Written = Out && std::fwrite(Data, 1, Size, Out) == Size;
        if (!(Out && std::fclose(Out) == 0 && Written))
            FError = "cannot write the capture's bytes to " + FPath;
    }
    ~TTemporaryCopy() {
        if (!FFolder.empty())
            std::filesystem::remove_all(FFolder, FFailure);
    }
    TTemporaryCopy(const TTemporaryCopy&) = delete;
    TTemporaryCopy& operator=(const TTemporaryCopy&) = delete;

    const std::string& GetPath() const { return FPath; }
    // Empty when the copy was written.
    const std::string& GetError() const { return FError; }

private:
    std::error_code FFailure;
    std::string FFolder, FPath, FError;
};

// Text with every From as To: a reader's message names the path it read,
// a row the name it was given.
std::string ReplacedAll(std::string Text, const std::string& From, const std::string& To) {
    if (From.empty() || From == To)
        return Text;
    for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size()))
        Text.replace(At, From.size(), To);
    return Text;
}

// The unreadable row of a batch recording, with bulkdecode's message.
py::dict UnreadableRow(const std::string& File, const std::string& Error, bool Labelled,
                       bool Details, bool Streams) {
    TBatchResult R;
    std::string RecordName;
    TBatchRun::ParseRecordName(File, RecordName, R.Dialed);
    R.FileName = File;
    R.Undialled = !TBatchRun::CarriesDialledNumber(File);
    R.Unreadable = true;
    R.Error = Error;
    py::dict Row = RowOf(R, Labelled, Details, Streams);
    Row["messages"] =
        std::vector<std::string>{"Can not open file :  " + File + "\n" + File + ": " + Error};
    return Row;
}

// A packet capture in a batch as bulkdecode's command line decodes it
// (CaptureDecoding::DecodeForBatch, as TBatchRunner calls it): a row per
// stream, and when it cannot be read whole a last, unreadable row with
// bulkdecode's message. Read at ReadPath, reported as File.
py::list BatchCapture(const std::string& File, const std::string& ReadPath, bool Wide,
                      bool Labelled, bool Details, bool Streams) {
    std::vector<TBatchResult> Results;
    std::vector<std::string> Lines;
    bool Whole;
    {
        py::gil_scoped_release Unlocked;
        Whole =
            CaptureDecoding::DecodeForBatch(ReadPath, Wide ? rcWide : rcClassic, Results, Lines);
    }
    py::list Rows;
    for (size_t I = 0; I < Results.size(); ++I) {
        TBatchResult& R = Results[I];
        R.FileName = File;
        R.Error = ReplacedAll(R.Error, ReadPath, File);
        if (!Whole && I + 1 == Results.size()) {
            Rows.append(UnreadableRow(File, R.Error, Labelled, Details, Streams));
            break;
        }
        py::dict Row = RowOf(R, Labelled, Details, Streams);
        Row["messages"] = std::vector<std::string>();
        Rows.append(Row);
    }
    return Rows;
}

// One recording of a batch as a job of bulkdecode's command line decodes it;
// Contents, when given, are the file's bytes read elsewhere. Returns its
// row, or with Channel AllChannels one row per channel (a recording that
// cannot be opened gets one, as channel 1), as the command line's --channel
// all gives them.
// A packet capture gives a row per stream instead, as in bulkdecode; Streams
// adds the stream columns to a row's csv (a batch that holds captures).
py::list BatchRecording(const std::string& File, const std::optional<py::bytes>& Contents,
                        int Channel, const std::string& Path, bool Wide,
                        const std::string& PulseCode, bool Details, bool Streams) {
    thread_local std::unique_ptr<TBatchJob> Job;
    const TPulseCode Code = PulseCodeOf(PulseCode);
    const bool Labelled = Channel == AllChannels;
    // Bytes objects never change: read where they lie, without the lock.
    char* Bytes = nullptr;
    Py_ssize_t Size = 0;
    if (Contents && PyBytes_AsStringAndSize(Contents->ptr(), &Bytes, &Size) != 0)
        throw py::error_already_set();
    const std::string ReadPath = Path.empty() ? File : Path;
    if (Contents ? CaptureDecoding::StartsAsCapture(Bytes, static_cast<size_t>(Size))
                 : CaptureDecoding::IsCapture(ReadPath)) {
        if (!Contents)
            return BatchCapture(File, ReadPath, Wide, Labelled, Details, Streams);
        TTemporaryCopy Copy(File, Bytes, static_cast<size_t>(Size));
        if (!Copy.GetError().empty()) {
            py::list Rows;
            Rows.append(UnreadableRow(File, Copy.GetError(), Labelled, Details, Streams));
            return Rows;
        }
        return BatchCapture(File, Copy.GetPath(), Wide, Labelled, Details, Streams);
    }
    const TRecordingFormat Format = FormatOf(Channel, std::nullopt, false);
    std::vector<int> Channels{Format.Channel};
    if (Labelled) {
        py::gil_scoped_release Unlocked;
        TRecordingReader Probe;
        std::string Error;
        const bool Opened =
            Contents ? Probe.OpenBytes(File, Bytes, static_cast<size_t>(Size), Format, Error)
                     : Probe.Open(Path.empty() ? File : Path, Format, Error);
        Channels.clear();
        for (int C = 1; C <= (Opened ? Probe.GetChannelCount() : 1); ++C)
            Channels.push_back(C);
    }
    py::list Rows;
    for (int C : Channels) {
        TBatchResult Result;
        {
            py::gil_scoped_release Unlocked;
            if (!Job)
                Job = std::make_unique<TBatchJob>();
            TBatchRun& Logic = Job->Logic;
            Job->Display.Messages.clear();
            TRecordingFormat ChannelFormat = Format;
            ChannelFormat.Channel = C;
            Logic.SetFormat(ChannelFormat);
            Logic.DigitDetector1->SetReception(Wide ? rcWide : rcClassic);
            Logic.DigitDetector1->SetPulseCode(Code);
            Logic.SetMeasureDigits(Details);
            if (Contents)
                Logic.DecodeRecordingBytes(File, Bytes, static_cast<size_t>(Size));
            else if (!Path.empty())
                Logic.DecodeRecordingAt(File, Path);
            else
                Logic.DecodeRecording(File);
            if (!Logic.GetResults().empty())
                Result = Logic.GetResults().back();
            Result.Channel = C;
        }
        py::dict Row = RowOf(Result, Labelled, Details, Streams);
        Row["messages"] = Job->Display.Messages;
        Rows.append(Row);
    }
    return Rows;
}

py::tuple BatchSummary(const std::string& Program, int Recordings, int Matched, int Mismatched,
                       int Unreadable, int NotTried, bool Labelled, int Undialled, int Streams) {
    BatchRows::TTally Tally;
    Tally.Streams = Streams;
    Tally.Undialled = Undialled;
    Tally.Recordings = Recordings;
    Tally.Matched = Matched;
    Tally.Mismatched = Mismatched;
    Tally.Unreadable = Unreadable;
    return py::make_tuple(BatchRows::JsonSummary(Tally, NotTried),
                          BatchRows::SummaryLine(Program, Tally, NotTried, Labelled));
}

// orvane.decode_capture: the capture at Path decoded as decodedialing --cli
// --format json writes it (named File), and whether it was read whole.
py::tuple DecodeCapture(const std::string& Path, const std::string& File, bool Wide, bool Details) {
    bool Whole;
    std::string Json;
    {
        py::gil_scoped_release Unlocked;
        CaptureDecoding::TDecodedCapture Decoded;
        Whole = CaptureDecoding::Decode(Path, Wide ? rcWide : rcClassic, false, Decoded, Details);
        Decoded.Capture.Error = ReplacedAll(Decoded.Capture.Error, Path, File);
        Json = CaptureDecoding::Json(File, Decoded);
    }
    return py::make_tuple(Whole, Json);
}

// decodedialing --cli --format json of a decoded recording.
std::string DecodeJson(const std::string& File, const py::list& Digits) {
    std::vector<TDetectedDigit> List;
    for (const py::handle& Item : Digits) {
        auto Fields = Item.cast<py::tuple>();
        const auto Digit = Fields[0].cast<std::string>();
        List.push_back({Digit.empty() ? ' ' : Digit[0], Fields[1].cast<unsigned>(),
                        Fields[2].cast<std::string>() == "tone", 0, 0});
    }
    return DetectCommandLine::JsonResult(File, List);
}

} // namespace

PYBIND11_MODULE(_orvane, Module) {
    Module.doc() = "The Orvane digit detector (engine, recordings reader and batch rows).";
    Module.attr("__version__") = ORVANE_VERSION;
    Module.attr("SAMPLE_RATE") = TRecordingReader::SampleRate;
    Module.attr("BUFFER_SAMPLES") = TDetectLogic::SampleBufferBytes / 2;

    Module.attr("ALL_CHANNELS") = AllChannels;
    Module.def("decode_path", &DecodePath, py::arg("path"), py::arg("channel"), py::arg("raw_rate"),
               py::arg("wide"), py::arg("pulse"), py::arg("pulse_code") = "standard",
               py::arg("details") = false);
    Module.def("decode_bytes", &DecodeBytes, py::arg("data"), py::arg("name"), py::arg("channel"),
               py::arg("raw_rate"), py::arg("wide"), py::arg("pulse"),
               py::arg("pulse_code") = "standard", py::arg("details") = false);
    Module.def("decode_array", &DecodeArray, py::arg("samples"), py::arg("rate"),
               py::arg("channel"), py::arg("wide"), py::arg("pulse"),
               py::arg("pulse_code") = "standard", py::arg("details") = false);

    py::class_<TStreamDecoder>(Module, "StreamDecoder")
        .def(py::init([](bool Wide, bool Pulse, const std::string& PulseCode) {
                 return std::make_unique<TStreamDecoder>(Wide, Pulse, PulseCodeOf(PulseCode));
             }),
             py::arg("wide"), py::arg("pulse"), py::arg("pulse_code") = "standard")
        .def(
            "feed",
            [](TStreamDecoder& Self, py::array_t<short, py::array::c_style> Samples) {
                if (Samples.ndim() != 1)
                    throw py::type_error("feed takes one dimension of samples");
                const size_t Before = Self.GetDigits().size();
                bool Fed;
                {
                    py::gil_scoped_release Unlocked;
                    Fed = Self.Feed(Samples.data(), Samples.shape(0));
                }
                if (!Fed)
                    throw py::value_error("the stream has been finished");
                return DigitTuples(Self.GetDigits(), Before);
            },
            py::arg("samples"))
        .def("finish",
             [](TStreamDecoder& Self) {
                 if (Self.IsFinished())
                     return py::list();
                 const size_t Before = Self.GetDigits().size();
                 {
                     py::gil_scoped_release Unlocked;
                     Self.Finish();
                 }
                 return DigitTuples(Self.GetDigits(), Before);
             })
        .def_property_readonly("finished", &TStreamDecoder::IsFinished);

    Module.def("batch_recording", &BatchRecording, py::arg("file"), py::arg("contents"),
               py::arg("channel"), py::arg("path") = std::string(), py::arg("wide") = false,
               py::arg("pulse_code") = "standard", py::arg("details") = false,
               py::arg("streams") = false);
    Module.def("batch_summary", &BatchSummary, py::arg("program"), py::arg("recordings"),
               py::arg("matched"), py::arg("mismatched"), py::arg("unreadable"),
               py::arg("not_tried"), py::arg("labelled") = false, py::arg("undialled") = 0,
               py::arg("streams") = 0);
    Module.def("decode_capture", &DecodeCapture, py::arg("path"), py::arg("file"),
               py::arg("wide") = false, py::arg("details") = false);
    Module.def("is_capture", &CaptureDecoding::IsCapture, py::arg("path"));
    Module.def(
        "is_capture_bytes",
        [](const py::bytes& Data) {
            const std::string Head = Data;
            return CaptureDecoding::StartsAsCapture(Head.data(), Head.size());
        },
        py::arg("data"));
    Module.def("batch_csv_header", &BatchRows::CsvHeader, py::arg("labelled") = false,
               py::arg("details") = false, py::arg("streams") = false);
    Module.def("decode_json", &DecodeJson, py::arg("file"), py::arg("digits"));
    Module.def("parse_record_name", [](const std::string& File) {
        std::string Record, Dialled;
        TBatchRun::ParseRecordName(File, Record, Dialled);
        return py::make_tuple(Record, Dialled);
    });
}
