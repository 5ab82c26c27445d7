// orvane._orvane: the engine for Python. Every decode runs the single-file
// detector's own logic (TDetectLogic, in blocking mode, as its command line
// does), and every batch row comes from the workbench's logic (TBatchLogic,
// as each job of its command line runs it) and its row writers, so Python
// gets the digits, times and rows of the programs. The interpreter lock is
// released while the engine runs; the public API with its Python types and
// exceptions lives in orvane/__init__.py.
#include "BatchLogic.h"
#include "BatchRows.h"
#include "DetectCommandLine.h"
#include "DetectLogic.h"
#include "StreamDecoder.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <utility>

namespace py = pybind11;

namespace {

using TDetectedDigit = TDetectLogic::TDetectedDigit;

// digit, time_ms, kind, begin, end: what orvane.Digit is made of.
py::list DigitTuples(const std::vector<TDetectedDigit>& Digits, size_t From = 0) {
    py::list List;
    for (size_t I = From; I < Digits.size(); ++I) {
        const TDetectedDigit& D = Digits[I];
        List.append(py::make_tuple(std::string(1, D.Digit), D.TimeTicks,
                                   DetectCommandLine::KindOf(D.IsDTMF), D.BeginPosition,
                                   D.EndPosition));
    }
    return List;
}

// A detector set up as the command line sets it up, with the options of
// orvane.decode.
struct TDecodeRun {
    TDetectLogic Logic{nullptr, [](const std::string&) {}, nullptr};
    std::string Failure;
    // Each buffer handed to the detector: where it lies and how long it is.
    std::vector<std::pair<std::uintptr_t, int>> Buffers;

    TDecodeRun(bool Wide, bool Pulse) {
        Logic.SetFailureSink([this](const std::string&, const std::string& Detail) {
            Failure = Detail;
        });
        Logic.DigitDetector1->SetIgnorePulseDigits(!Pulse);
        Logic.DigitDetector1->SetReception(Wide ? rcWide : rcClassic);
        Logic.DigitDetector1->SetBlocking(true);
        TSupplyBufferEvent Supply = Logic.DigitDetector1->GetDoSupplyBuffer();
        Logic.DigitDetector1->SetDoSupplyBuffer(
            [this, Supply](TComponent* Sender, short*& Buffer, int& Length, bool& IsLast,
                           int Position) {
                Supply(Sender, Buffer, Length, IsLast, Position);
                if (Buffers.size() < Buffers.capacity())
                    Buffers.emplace_back(reinterpret_cast<std::uintptr_t>(Buffer), Length);
            });
        Buffers.reserve(4096);
    }

    // Runs the recording the reader holds; ValueError on a read failure.
    py::tuple Run(const std::string& Name) {
        std::string Reason;
        if (!Logic.Start(Name, Reason))
            throw py::value_error(Reason);
        {
            py::gil_scoped_release Unlocked;
            Logic.DetectToEnd();
        }
        if (Logic.ReadFailed())
            throw py::value_error(Failure.empty() ? Logic.GetReadFailure() : Failure);
        py::list Supplied;
        for (const auto& [Address, Length] : Buffers)
            Supplied.append(py::make_tuple(Address, Length));
        return py::make_tuple(DigitTuples(Logic.GetDigits()), Supplied, Logic.GetWarning());
    }
};

TRecordingFormat FormatOf(int Channel, std::optional<int> RawRate, bool ForceRaw) {
    TRecordingFormat Format;
    if (Channel < 0)
        throw py::value_error("channel must be 1 or more (None mixes the channels)");
    Format.Channel = Channel;
    Format.ForceRaw = ForceRaw;
    if (RawRate) {
        if (*RawRate < 1000 || *RawRate > 768000)
            throw py::value_error("rate must be from 1000 to 768000 samples per second");
        Format.RawRate = *RawRate;
    }
    return Format;
}

py::tuple DecodePath(const std::string& Path, int Channel, std::optional<int> RawRate, bool Wide,
                     bool Pulse) {
    TDecodeRun Run(Wide, Pulse);
    std::string Error;
    bool Opened;
    {
        py::gil_scoped_release Unlocked;
        Opened = Run.Logic.GetReader().Open(Path, FormatOf(Channel, RawRate, false), Error);
    }
    if (!Opened)
        throw py::value_error(Path + ": " + Error);
    return Run.Run(Path);
}

py::tuple DecodeBytes(const py::buffer& Bytes, const std::string& Name, int Channel,
                      std::optional<int> RawRate, bool Wide, bool Pulse) {
    // The buffer stays exported (a bytearray cannot be resized) while the
    // detector reads it.
    py::buffer_info Info = Bytes.request();
    if (Info.ndim > 1 && Info.strides.back() != Info.itemsize)
        throw py::type_error("the recording's bytes must lie one after the other");
    TDecodeRun Run(Wide, Pulse);
    std::string Error;
    const size_t Size = static_cast<size_t>(Info.size) * static_cast<size_t>(Info.itemsize);
    if (!Run.Logic.GetReader().OpenBytes(Name, Info.ptr, Size,
                                         FormatOf(Channel, RawRate, RawRate.has_value()), Error))
        throw py::value_error((Name.empty() ? std::string("the bytes") : Name) + ": " + Error);
    return Run.Run(Name);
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
    throw py::type_error("samples of dtype " + py::str(static_cast<const py::handle&>(Type)).cast<std::string>() +
                         " cannot be decoded: int8, uint8, int16, int32, float32 or float64 "
                         "samples are (integers full scale, floats from -1 to 1)");
}

py::tuple DecodeArray(const py::array& Samples, double Rate, int Channel, bool Wide, bool Pulse) {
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
    TDecodeRun Run(Wide, Pulse);
    std::string Error;
    if (!Run.Logic.GetReader().OpenArray(Array, FormatOf(Channel, std::nullopt, false), Error))
        throw py::value_error(Error);
    return Run.Run("<samples>");
}

// The workbench's view of one recording: nothing to show but the messages,
// which the batch prints as the command line would.
class TQuietDisplay : public TBatchDisplay {
public:
    std::vector<std::string> Messages;

    void AddLine(const std::string&) override {}
    void ClearLog() override {}
    void SetDialed(const std::string&) override {}
    void SetDetected(const std::string&) override {}
    void ShowDigit(const std::string&, const std::string&, const std::string&) override {}
    int GetScrollPosition() override { return 0; }
    void SetScrollPosition(int) override {}
    void SetScrollMax(int) override {}
    void UpdateViewRange() override {}
    void Repaint() override {}
    void Beep() override {}
    void ShowMessage(const std::string& Text) override { Messages.push_back(Text); }
    bool Confirm(const std::string&, const std::string&) override { return true; }
    void SetControls(bool, bool, bool) override {}
    bool ConfirmEachStep() override { return false; }
    void ShowFailure(const std::string& Text, const std::string& Detail) override {
        Messages.push_back(Text + "\n" + Detail);
    }
    void ShowWarning(const std::string& Text) override { Messages.push_back("warning: " + Text); }
};

py::dict RowOf(const TBatchResult& R) {
    py::dict Row;
    Row["file"] = R.FileName;
    Row["dialled"] = R.Dialed;
    Row["detected"] = R.Unreadable ? py::object(py::none()) : py::object(py::str(R.Detected));
    Row["match"] = R.Match;
    Row["unreadable"] = R.Unreadable;
    Row["error"] = R.Error;
    Row["json"] = BatchRows::JsonRow(R);
    Row["csv"] = BatchRows::CsvRow(R);
    return Row;
}

// A job of bulkdecode's command line: one workbench logic that decodes one
// recording after another on its thread, as each of the program's jobs does.
struct TBatchJob {
    TQuietDisplay Display;
    TBatchLogic Logic{nullptr, &Display};
    TBatchJob() {
        Logic.SetBlocking(true);
        Logic.SetSupplySeededPerRecording(true);
    }
};

// One recording of a batch as a job of bulkdecode's command line decodes it;
// Contents, when given, are the file's bytes read elsewhere.
py::dict BatchRecording(const std::string& File, const std::optional<py::bytes>& Contents,
                        int Channel, const std::string& Path) {
    thread_local std::unique_ptr<TBatchJob> Job;
    TBatchResult Result;
    // Bytes objects never change: read where they lie, without the lock.
    char* Bytes = nullptr;
    Py_ssize_t Size = 0;
    if (Contents && PyBytes_AsStringAndSize(Contents->ptr(), &Bytes, &Size) != 0)
        throw py::error_already_set();
    {
        const TRecordingFormat Format = FormatOf(Channel, std::nullopt, false);
        py::gil_scoped_release Unlocked;
        if (!Job)
            Job = std::make_unique<TBatchJob>();
        TBatchLogic& Logic = Job->Logic;
        Job->Display.Messages.clear();
        Logic.SetFormat(Format);
        if (Contents)
            Logic.DecodeRecordingBytes(File, Bytes, static_cast<size_t>(Size));
        else if (!Path.empty())
            Logic.DecodeRecordingAt(File, Path);
        else
            Logic.DecodeRecording(File);
        if (!Logic.GetResults().empty())
            Result = Logic.GetResults().back();
    }
    py::dict Row = RowOf(Result);
    Row["messages"] = Job->Display.Messages;
    return Row;
}

py::tuple BatchSummary(const std::string& Program, int Recordings, int Matched, int Mismatched,
                       int Unreadable, int NotTried) {
    BatchRows::TTally Tally;
    Tally.Recordings = Recordings;
    Tally.Matched = Matched;
    Tally.Mismatched = Mismatched;
    Tally.Unreadable = Unreadable;
    return py::make_tuple(BatchRows::JsonSummary(Tally, NotTried),
                          BatchRows::SummaryLine(Program, Tally, NotTried));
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

    Module.def("decode_path", &DecodePath, py::arg("path"), py::arg("channel"),
               py::arg("raw_rate"), py::arg("wide"), py::arg("pulse"));
    Module.def("decode_bytes", &DecodeBytes, py::arg("data"), py::arg("name"), py::arg("channel"),
               py::arg("raw_rate"), py::arg("wide"), py::arg("pulse"));
    Module.def("decode_array", &DecodeArray, py::arg("samples"), py::arg("rate"),
               py::arg("channel"), py::arg("wide"), py::arg("pulse"));

    py::class_<TStreamDecoder>(Module, "StreamDecoder")
        .def(py::init<bool, bool>(), py::arg("wide"), py::arg("pulse"))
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
               py::arg("channel"), py::arg("path") = std::string());
    Module.def("batch_summary", &BatchSummary, py::arg("program"), py::arg("recordings"),
               py::arg("matched"), py::arg("mismatched"), py::arg("unreadable"),
               py::arg("not_tried"));
    Module.def("batch_csv_header", [] { return BatchRows::CsvHeader(); });
    Module.def("decode_json", &DecodeJson, py::arg("file"), py::arg("digits"));
    Module.def("parse_record_name", [](const std::string& File) {
        std::string Record, Dialled;
        TBatchLogic::ParseRecordName(File, Record, Dialled);
        return py::make_tuple(Record, Dialled);
    });
}
