/*
 * Runs decodedialing's command-line mode. It reads the options for a single recording, then either
 * decodes a packet capture stream by stream through CaptureDecoding, or reads an audio recording
 * channel by channel through TDetectLogic. The digits are written as text, json, csv or the
 * dialled number, and pictures are drawn through the plot hook when --plot asks for them. In text
 * format the log lines are written as the detector produces them; the other formats are written
 * once every channel is done. The exit status is 0 on success and 2 for bad arguments, input that
 * cannot be opened or read, or a picture that cannot be written.
 */
#include "DetectCommandLine.h"

#include "CaptureDecoding.h"
#include "CaptureReader.h"
#include "CommandLine.h"
#include "DetectLogic.h"
#include "OptionValue.h"
#include "OutputFormat.h"

#include "rtl/Thread.h"

#include <cstdio>
#include <iostream>

namespace DetectCommandLine {

namespace {

// fmtNone is chosen when Run is Quiet: nothing is written to standard output, but pictures are
// still drawn.
enum TFormat { fmtText, fmtJson, fmtCsv, fmtNumber, fmtNone };

// Each line is flushed at once so that output sent to a pipe appears as it is produced.
void Write(const std::string& Line) {
    std::fputs(Line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

// This is the csv "kind" column: a touch-tone digit is "tone" and any other is "pulse".
std::string KindOf(bool IsDTMF) {
    return IsDTMF ? "tone" : "pulse";
}

// The keys are joined with nothing between them; a run with no digits gives "".
std::string DialledKeys(const std::vector<TDetectLogic::TDetectedDigit>& Digits) {
    std::string Number;
    for (const auto& D : Digits)
        Number += OutputFormat::NumberKey(D.Digit);
    return Number;
}

// When Details is given, it is indexed in step with Digits, so it must hold at least one entry per
// digit.
std::string JsonResult(const std::string& FileName,
                       const std::vector<TDetectLogic::TDetectedDigit>& Digits,
                       const std::vector<DigitDetail::TDigitDetail>* Details) {
    using OutputFormat::JsonString;
    std::string Json = "{\"file\": " + JsonString(FileName) + ", \"digits\": [";
    for (size_t I = 0; I < Digits.size(); ++I)
        Json += std::string(I ? ", " : "") +
                DigitReport::DigitJson(Digits[I].Digit, Digits[I].TimeTicks, Digits[I].IsDTMF,
                                       Details ? &(*Details)[I] : nullptr);
    return Json + "], \"number\": " + JsonString(DialledKeys(Digits)) + "}";
}

namespace {

// One channel's run (the only one unless --channel all).
struct TChannelRun {
    // This is the channel the recording was read with: Reading.Channel for a single run, or 1 up
    // to the recording's channel count with --channel all.
    int Channel = 0;
    std::vector<TDetectLogic::TDetectedDigit> Digits;
    // The samples are kept only when digits are measured, that is with --details or --plot.
    std::vector<short> Samples;
    // Like Details in JsonResult, this is indexed in step with Digits when it is filled.
    std::vector<DigitDetail::TDigitDetail> Details; // with --details or --plot
};

std::string ChannelLabel(int Channel) {
    return "channel " + std::to_string(Channel) + ": ";
}

std::string DigitsJson(const TChannelRun& Run, bool Details) {
    std::string Json = "[";
    for (size_t I = 0; I < Run.Digits.size(); ++I)
        Json += std::string(I ? ", " : "") +
                DigitReport::DigitJson(Run.Digits[I].Digit, Run.Digits[I].TimeTicks,
                                       Run.Digits[I].IsDTMF, Details ? &Run.Details[I] : nullptr);
    return Json + "]";
}

// Labelled: every digit and number carries its channel (--channel all).
void WriteResult(TFormat Format, const std::string& FileName, const std::vector<TChannelRun>& Runs,
                 bool Labelled, bool Details) {
    using OutputFormat::JsonString;
    // The number format writes one line per run, with "channel N: " in front when Labelled.
    if (Format == fmtNumber) {
        for (const TChannelRun& Run : Runs)
            Write((Labelled ? ChannelLabel(Run.Channel) : "") + DialledKeys(Run.Digits));
    } else if (Format == fmtCsv) {
        // There is one csv header for all runs; the channel column is added only when Labelled.
        Write(std::string(Labelled ? "channel," : "") + "digit,time_ms,kind" +
              (Details ? DigitReport::CsvHeader() : ""));
        for (const TChannelRun& Run : Runs)
            for (size_t I = 0; I < Run.Digits.size(); ++I) {
                const auto& D = Run.Digits[I];
                Write((Labelled ? std::to_string(Run.Channel) + "," : "") +
                      OutputFormat::CsvField(std::string(1, D.Digit)) + "," +
                      std::to_string(D.TimeTicks) + "," + KindOf(D.IsDTMF) +
                      (Details ? DigitReport::CsvFields(Run.Details[I]) : ""));
            }
    } else if (Format == fmtJson && !Labelled) {
        Write(JsonResult(FileName, Runs[0].Digits, Details ? &Runs[0].Details : nullptr));
    } else if (Format == fmtJson) {
        std::string Json = "{\"file\": " + JsonString(FileName) + ", \"channels\": [";
        for (size_t C = 0; C < Runs.size(); ++C)
            Json += std::string(C ? ", " : "") +
                    "{\"channel\": " + std::to_string(Runs[C].Channel) +
                    ", \"digits\": " + DigitsJson(Runs[C], Details) +
                    ", \"number\": " + JsonString(DialledKeys(Runs[C].Digits)) + "}";
        Write(Json + "]}");
    }
}

} // namespace

namespace {

// A packet capture: its streams' digits, in-band, as events and as INFO,
// side by side, in any format; with --plot a picture per stream
// (FILE-streamN). Exit status 2 when the capture could not be read whole;
// what was found up to there is still written.
int RunCapture(const std::string& FileName, const TDecodeOptions& Options, TFormat Format,
               const std::string& PlotPath, const TPlotHook& Plot) {
    CaptureDecoding::TDecodedCapture Decoded;
    const TReception Reception = Options.Wide ? rcWide : rcClassic;
    // The samples are kept only for a picture. Details are measured for --details and also for
    // --plot, because the picture is drawn with them.
    const bool Whole = CaptureDecoding::Decode(FileName, Reception, !PlotPath.empty(), Decoded,
                                               Options.Details || !PlotPath.empty());
    switch (Format) {
    case fmtText:
        for (const std::string& Line : CaptureDecoding::LogLines(Decoded))
            Write(Line);
        break;
    case fmtNumber:
        for (const auto& Stream : Decoded.Streams)
            Write(CaptureDecoding::CarriedKeys(Stream));
        break;
    case fmtJson:
        Write(CaptureDecoding::Json(FileName, Decoded));
        break;
    case fmtCsv:
        Write(CaptureDecoding::CsvHeader(Options.Details));
        for (const std::string& Row : CaptureDecoding::CsvRows(FileName, Decoded, Options.Details))
            Write(Row);
        break;
    case fmtNone:
        break;
    }
    // Standard output is flushed before the error goes to standard error, so that what was decoded
    // comes first when both streams share a terminal.
    std::fflush(stdout);
    if (!Whole)
        std::cerr << "decodedialing: " << FileName << ": " << Decoded.Capture.Error << "\n";
    // Without --plot, the loop stops on its first pass.
    for (const auto& Stream : Decoded.Streams) {
        if (PlotPath.empty())
            break;
        const TRtpStreamResult& S =
            Decoded.Capture.Streams[static_cast<size_t>(Stream.StreamIndex)];
        // Streams are numbered from 1 in file names and titles: StreamIndex 0 gives "-stream1".
        const std::string Number = std::to_string(Stream.StreamIndex + 1);
        const std::string Path = DigitReport::NumberedPath(PlotPath, "-stream" + Number);
        std::vector<TReportedDigit> Spans;
        for (const auto& D : Stream.InBand)
            Spans.push_back({D.Digit, D.TimeTicks, D.IsDTMF, D.BeginPosition, D.EndPosition});
        const std::string Title = FileName + ", stream " + Number + " (" +
                                  CaptureDecoding::EndpointText(S.Source) + " -> " +
                                  CaptureDecoding::EndpointText(S.Destination) + ")";
        std::string Error;
        if (!Plot(Path, Title, S.Samples.data(), static_cast<int>(S.Samples.size()), Spans,
                  Stream.Details, Error)) {
            std::cerr << "decodedialing: cannot write " << Path << ": " << Error << "\n";
            // The first picture that fails ends the run with status 2, and no picture is drawn for
            // the streams after it.
            return 2;
        }
    }
    return Whole ? 0 : 2;
}

} // namespace

const char* UsageLine() {
    return "       decodedialing --cli [OPTIONS] FILE    the log on standard output (FILE - reads\n"
           "                                             standard input; a packet capture,\n"
           "                                             pcap or pcapng: each stream's tones,\n"
           "                                             RTP events and SIP INFO side by side)\n";
}

const char* OptionsHelp() {
    return "Options of --cli:\n"
           "  --format F            text (the log, default), json, csv or number (only the\n"
           "                        dialled keys 0-9 * # A-D, one line; a one-pulse digit\n"
           "                        in doubt, '!' in the log, is written '?')\n"
           "  --no-pulse            report touch-tone digits only (no pulse digits from speech)\n"
           "  --wide                wide reception: quiet, twisted and quickly repeated\n"
           "                        tones, keys A-D (see README); default: classic\n"
           "  --details             with json or csv: each digit's start and end, its tones'\n"
           "                        frequencies, levels, twist and SNR or its pulses' count,\n"
           "                        rate, break ratio and click level, and a confidence 0-1\n"
           "  --pulse-code C        standard (n pulses: n, ten: 0; default), sweden (n+1\n"
           "                        pulses: n) or new-zealand (10-n pulses: n)\n"
           "  --plot FILE           also draw the recording with its digits into FILE (.png\n"
           "                        or .svg; with --channel all one per channel, FILE-chN)\n";
}

bool WantsPicture(const std::vector<std::string>& Args) {
    return OptionValue::Names(Args, "--plot");
}

int Run(const std::vector<std::string>& Args, const TPlotHook& Plot, bool Quiet) {
    TDecodeOptions Options;
    bool NoPulse = false;
    std::string PlotPath;
    std::string FileName;
    // "text" comes first, so it is the default format.
    TCommandLine Parser("decodedialing", {"text", "json", "csv", "number"});
    Parser.AddFlag("--no-pulse", NoPulse);
    Parser.AddValued("--plot", [&PlotPath](const std::string& Value, std::string& Error) {
        if (!DigitReport::IsPictureName(Value)) {
            Error = "--plot writes a .png or .svg file, not '" + Value + "'";
            return false;
        }
        PlotPath = Value;
        return true;
    });
    bool HaveFile = false;
    // A second operand is refused, and the message names both files.
    Parser.SetOperands([&FileName, &HaveFile](const std::string& Operand, std::string& Error) {
        if (HaveFile) {
            Error = "one recording at a time (" + FileName + ", " + Operand + ")";
            return false;
        }
        FileName = Operand;
        HaveFile = true;
        return true;
    });
    std::vector<std::string> Operands;
    std::string Message;
    if (!Parser.Parse(Args, Options, Operands, Message)) {
        std::cerr << Message << "\n";
        return 2;
    }
    if (!HaveFile) {
        std::cerr << "decodedialing: no recording named (see --help)\n";
        return 2;
    }
    // The warning does not stop the run: the digits are still written without their detail.
    if (Options.Details && Options.Format != "json" && Options.Format != "csv")
        std::cerr << "decodedialing: warning: --details adds each digit's detail to --format json "
                     "or csv, not to "
                  << Options.Format << "\n";
    const TRecordingFormat& Reading = Options.Reading;
    const bool Wide = Options.Wide, Details = Options.Details;
    const TPulseCode Code = Options.Code;
    // Parse has already checked Format against the four offered values, so the last fallback is
    // reached only for "text".
    TFormat Format = Options.Format == "json"     ? fmtJson
                     : Options.Format == "csv"    ? fmtCsv
                     : Options.Format == "number" ? fmtNumber
                                                  : fmtText;

    // The check comes before any decoding, so a --plot without the plot hook costs no reading at
    // all.
    if (!PlotPath.empty() && !Plot) {
        std::cerr << "decodedialing: --plot needs the program's window part\n";
        return 2;
    }
    // Quiet is applied after the checks, so argument errors are still reported.
    if (Quiet)
        Format = fmtNone;
    // A capture is recognized by its first bytes, and only when a file is named: standard input is
    // always read as a recording. For a capture, RunCapture uses only the reception, --details and
    // --plot from Options; --no-pulse, --pulse-code and the reading options are not passed to it.
    if (FileName != "-" && CaptureDecoding::IsCapture(FileName))
        return RunCapture(FileName, Options, Format, PlotPath, Plot);

    // --channel all: each channel on its own, in order.
    std::vector<int> Channels{Reading.Channel};
    const bool Labelled = Options.AllChannels;
    if (Labelled) {
        // Standard input cannot be opened again for each channel.
        if (FileName == "-") {
            std::cerr << "decodedialing: --channel all reads the recording once per channel: "
                         "name a file, not standard input\n";
            return 2;
        }
        // The probe is opened only to learn how many channels the recording has.
        TRecordingReader Probe;
        std::string Error;
        if (!Probe.Open(FileName, Reading, Error)) {
            std::cerr << TDetectLogic::OpenFailedMessage << "\n"
                      << FileName << ": " << Error << "\n";
            return 2;
        }
        Channels.clear();
        // A two-channel recording gives Channels {1, 2}.
        for (int C = 1; C <= Probe.GetChannelCount(); ++C)
            Channels.push_back(C);
    }

    const bool Measure = Details || !PlotPath.empty();
    std::vector<TChannelRun> Runs;
    for (int Channel : Channels) {
        bool Failed = false;
        // Label is captured by reference and stays alive for the whole iteration, which is longer
        // than Logic lives.
        const std::string Label = Labelled ? ChannelLabel(Channel) : "";
        TDetectLogic Logic(
            nullptr,
            [Format, &Label](const std::string& Line) {
                if (Format == fmtText)
                    Write(Label + Line);
            },
            nullptr);
        // Each channel gets its own copy of the format, so that Reading itself is left unchanged.
        TRecordingFormat ChannelReading = Reading;
        ChannelReading.Channel = Channel;
        Logic.SetFormat(ChannelReading);
        Logic.SetKeepSamples(Measure);
        // Failed is set by the sink while the detector runs, and it is checked after DetectToEnd
        // returns.
        Logic.SetFailureSink([&Failed](const std::string& Text, const std::string& Detail) {
            std::cerr << Text << "\n" << Detail << "\n";
            Failed = true;
        });
        Logic.DigitDetector1->SetIgnorePulseDigits(NoPulse);
        Logic.DigitDetector1->SetPulseCode(Code);
        Logic.DigitDetector1->SetReception(Wide ? rcWide : rcClassic);
        // The detector runs on this thread, at the caller's priority: no worker
        // to start and no hand-over of every event, which on a busy machine
        // costs a scheduling delay each.
        Logic.DigitDetector1->SetBlocking(true);
        std::string Reason;
        // A channel that fails to open, or that fails while being read, ends the whole run with
        // status 2, and the digits of earlier channels are not written in the non-text formats.
        if (!Logic.Open(FileName, Reason)) {
            std::cerr << TDetectLogic::OpenFailedMessage << "\n" << Reason << "\n";
            return 2;
        }
        Logic.DetectToEnd();
        if (Failed)
            return 2;
        // A warning is reported but does not change the exit status.
        if (!Logic.GetWarning().empty())
            std::cerr << "decodedialing: warning: "
                      << (FileName == "-" ? "standard input" : FileName) << ": "
                      << Logic.GetWarning() << "\n";
        TChannelRun Run;
        Run.Channel = Channel;
        Run.Digits = Logic.GetDigits();
        if (Measure) {
            Run.Samples = Logic.GetSamples();
            std::vector<TReportedDigit> Spans;
            for (const auto& D : Run.Digits)
                Spans.push_back(
                    {D.Digit, D.TimeTicks, D.IsDTMF, D.BeginPosition, D.EndPosition, D.Evidence});
            // The detail is measured from the kept samples, with each digit's Evidence passed
            // along.
            Run.Details = DigitReport::Measure(Run.Samples, Spans, Code, Wide ? rcWide : rcClassic);
        }
        Runs.push_back(std::move(Run));
    }
    // Non-text results are written only once every channel has been decoded.
    WriteResult(Format, FileName, Runs, Labelled, Details);

    for (const TChannelRun& Run : Runs) {
        if (PlotPath.empty())
            break;
        const std::string Path =
            Labelled ? DigitReport::ChannelPath(PlotPath, Run.Channel) : PlotPath;
        std::vector<TReportedDigit> Spans;
        for (const auto& D : Run.Digits)
            Spans.push_back({D.Digit, D.TimeTicks, D.IsDTMF, D.BeginPosition, D.EndPosition});
        std::string Title = FileName == "-" ? std::string("standard input") : FileName;
        if (Labelled)
            Title += ", channel " + std::to_string(Run.Channel);
        std::string Error;
        if (!Plot(Path, Title, Run.Samples.data(), static_cast<int>(Run.Samples.size()), Spans,
                  Run.Details, Error)) {
            std::cerr << "decodedialing: cannot write " << Path << ": " << Error << "\n";
            // As for captures, the first picture that fails ends the run with status 2, and the
            // remaining channels get no picture.
            return 2;
        }
    }
    return 0;
}

} // namespace DetectCommandLine
