/*
 * Decodes one recording on the command line. Run reads the arguments into reading options, an
 * output format, --no-pulse and exactly one file name. It then builds a TDetectLogic whose log
 * sink prints lines only in text format and whose failure sink raises a flag. After that it opens
 * the file, detects to the end on the calling thread, and finally writes the digits as JSON, CSV
 * or the dialled number. Exit status is 2 for bad arguments, an open failure or a reported
 * failure, and 0 otherwise.
 */
#include "DetectCommandLine.h"

#include "DetectLogic.h"
#include "OptionValue.h"
#include "OutputFormat.h"

#include "rtl/Thread.h"

#include <cstdio>
#include <iostream>

namespace DetectCommandLine {

namespace {

// fmtText is the only format that streams the log while detecting. The others print once, at the
// end.
enum TFormat { fmtText, fmtJson, fmtCsv, fmtNumber };

// Flushing after each line lets a reader on a pipe see every line as soon as it is written.
void Write(const std::string& Line) {
    std::fputs(Line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// For fmtText nothing is written here, because the text output was already streamed by the log
// sink set in Run.
void WriteResult(TFormat Format, const TDetectLogic& Logic) {
    const auto& Digits = Logic.GetDigits();
    if (Format == fmtNumber) {
        Write(DialledKeys(Digits));
    } else if (Format == fmtCsv) {
        // The header comes first, then one row per detected digit in detection order. Rows include
        // digits that are not dialled keys, and the digit field goes through CsvField.
        Write("digit,time_ms,kind");
        for (const auto& D : Digits)
            Write(OutputFormat::CsvField(std::string(1, D.Digit)) + "," +
                  std::to_string(D.TimeTicks) + "," + KindOf(D.IsDTMF));
    } else if (Format == fmtJson) {
        Write(JsonResult(Logic.GetFileName(), Digits));
    }
}

} // namespace

std::string KindOf(bool IsDTMF) {
    return IsDTMF ? "tone" : "pulse";
}

// Keeps, in detection order, only the digits OutputFormat::IsDialledKey accepts. With no such
// digits the result is empty.
std::string DialledKeys(const std::vector<TDetectLogic::TDetectedDigit>& Digits) {
    std::string Number;
    for (const auto& D : Digits)
        if (OutputFormat::IsDialledKey(D.Digit))
            Number += D.Digit;
    return Number;
}

std::string JsonResult(const std::string& FileName,
                       const std::vector<TDetectLogic::TDetectedDigit>& Digits) {
    using OutputFormat::JsonString;
    std::string Json = "{\"file\": " + JsonString(FileName) + ", \"digits\": [";
    // The separator goes before every element except the first. With no digits the output has an
    // empty array and "number" is "".
    for (size_t I = 0; I < Digits.size(); ++I)
        Json += std::string(I ? ", " : "") +
                "{\"digit\": " + JsonString(std::string(1, Digits[I].Digit)) +
                ", \"time_ms\": " + std::to_string(Digits[I].TimeTicks) + ", \"kind\": \"" +
                KindOf(Digits[I].IsDTMF) + "\"}";
    return Json + "], \"number\": " + JsonString(DialledKeys(Digits)) + "}";
}

const char* UsageLine() {
    return "       decodedialing --cli [OPTIONS] FILE    the log on standard output (FILE - reads\n"
           "                                             standard input)\n";
}

const char* OptionsHelp() {
    return "Options of --cli:\n"
           "  --format F            text (the log, default), json, csv or number (only the\n"
           "                        dialled keys 0-9 * #, one line)\n"
           "  --no-pulse            report touch-tone digits only (no pulse digits from speech)\n";
}

int Run(const std::vector<std::string>& Args) {
    TRecordingFormat Reading;
    TFormat Format = fmtText;
    bool NoPulse = false;
    std::string FileName;
    bool HaveFile = false;
    for (size_t I = 0; I < Args.size();) {
        std::string Error;
        int Taken = Reading.ParseOption(Args, I, Error);
        if (Taken < 0) {
            std::cerr << "decodedialing: " << Error << "\n";
            return 2;
        }
        if (Taken > 0)
            continue;
        const std::string& Arg = Args[I];
        std::string Value;
        if (Arg == "--no-pulse") {
            NoPulse = true;
            ++I;
        } else if (int Took = OptionValue::Take(Args, I, "--format", Value, Error); Took != 0) {
            if (Took < 0) {
                std::cerr << "decodedialing: " << Error << "\n";
                return 2;
            }
            if (Value == "text")
                Format = fmtText;
            else if (Value == "json")
                Format = fmtJson;
            else if (Value == "csv")
                Format = fmtCsv;
            else if (Value == "number")
                Format = fmtNumber;
            else {
                std::cerr << "decodedialing: --format must be text, json, csv or number, not '"
                          << Value << "'\n";
                return 2;
            }
        } else if (Arg.size() > 1 && Arg[0] == '-' && Arg != "-") {
            std::cerr << "decodedialing: unknown option " << Arg << " (see --help)\n";
            return 2;
        } else if (HaveFile) {
            std::cerr << "decodedialing: one recording at a time (" << FileName << ", " << Arg
                      << ")\n";
            return 2;
        } else {
            FileName = Arg;
            HaveFile = true;
            ++I;
        }
    }
    if (!HaveFile) {
        std::cerr << "decodedialing: no recording named (see --help)\n";
        return 2;
    }

    bool Failed = false;
    // The sink captures Format by value and drops log lines outside text format, so in json, csv
    // and number formats only WriteResult reaches standard output.
    TDetectLogic Logic(
        nullptr,
        [Format](const std::string& Line) {
            if (Format == fmtText)
                Write(Line);
        },
        nullptr);
    Logic.SetFormat(Reading);
    // Failed is declared before Logic, so it outlives the reference the sink holds.
    Logic.SetFailureSink([&Failed](const std::string& Text, const std::string& Detail) {
        std::cerr << Text << "\n" << Detail << "\n";
        Failed = true;
    });
    // The format, the pulse setting and blocking mode are all set before Open and DetectToEnd,
    // which depend on them.
    Logic.DigitDetector1->SetIgnorePulseDigits(NoPulse);
    // The detector runs on this thread, at the caller's priority: no worker
    // to start and no hand-over of every event, which on a busy machine
    // costs a scheduling delay each.
    Logic.DigitDetector1->SetBlocking(true);
    std::string Reason;
    if (!Logic.Open(FileName, Reason)) {
        std::cerr << TDetectLogic::OpenFailedMessage << "\n" << Reason << "\n";
        return 2;
    }
    Logic.DetectToEnd();
    // A failure reported during detection gives status 2 and suppresses the result.
    if (Failed)
        return 2;
    // A warning goes to standard error and leaves the exit status at 0.
    if (!Logic.GetWarning().empty())
        std::cerr << "decodedialing: warning: " << (FileName == "-" ? "standard input" : FileName)
                  << ": " << Logic.GetWarning() << "\n";
    // The result comes after the streamed log, as the last output.
    WriteResult(Format, Logic);
    return 0;
}

} // namespace DetectCommandLine
