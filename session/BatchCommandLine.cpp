/*
 * Runs bulkdecode's command-line batch. It parses the options, replaces each folder with its files
 * and, with --channel all, repeats each file once per channel. It then prepares the picture folder
 * and names, and hands the list to TBatchRunner. Results go to standard output as the text log,
 * json or csv, and the summary line always goes to standard error. The exit code is 2 for bad
 * options, an unreadable recording or an unwritten picture, 1 when any digits mismatch, and 0
 * otherwise.
 */
#include "BatchCommandLine.h"

#include "BatchRows.h"
#include "BatchRun.h"
#include "BatchRunner.h"
#include "CommandLine.h"
#include "ConsoleDisplay.h"
#include "OptionValue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

namespace BatchCommandLine {

namespace {

enum TFormat { fmtText, fmtJson, fmtCsv };

// Bounds of --jobs, checked by the parser's callback in Run; the value 0 is kept back to mean "not
// given".
constexpr long MinJobs = 1, MaxJobs = 1024;

// Each line is flushed as soon as it is written, so a reader of the pipe gets whole lines without
// waiting for the buffer to fill.
void Write(const std::string& Line) {
    std::fputs(Line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Labelled: each result is one channel of a recording (--channel all).
// Details: every digit with its detail (json: "digits" of each recording;
// csv: one row per digit instead of one per recording).
void WriteResults(TFormat Format, const std::vector<TBatchResult>& Results, int NotTried,
                  bool Labelled, bool Details) {
    // Counted once and used both by the json summary and by the summary line on standard error.
    const BatchRows::TTally Tally = BatchRows::Count(Results);
    if (Format == fmtCsv) {
        // The same Streams flag goes to the header and to every row, so the columns of each row
        // match the header.
        const bool Streams = BatchRows::AnyStream(Results);
        Write(BatchRows::CsvHeader(Labelled, Details, Streams));
        for (const TBatchResult& R : Results)
            if (Details)
                for (const std::string& Row : BatchRows::CsvDigitRows(R, Labelled))
                    Write(Row);
            else
                Write(BatchRows::CsvRow(R, Labelled, Streams));
    } else if (Format == fmtJson) {
        // The json is built as one object and written as a single line.
        std::string Json = "{\"recordings\": [";
        for (size_t I = 0; I < Results.size(); ++I)
            Json += std::string(I ? ", " : "") + BatchRows::JsonRow(Results[I], Labelled, Details);
        Json += "], \"summary\": " + BatchRows::JsonSummary(Tally, NotTried) + "}";
        Write(Json);
    }
    // In text format nothing is written here, since the display has already logged to standard
    // output. The flush keeps that output ahead of the summary on standard error.
    std::fflush(stdout);
    std::cerr << BatchRows::SummaryLine("bulkdecode", Tally, NotTried, Labelled) << "\n";
}

// The name of each recording's picture, without ".png": its own name
// without the extension, numbered "-1", "-2" ... in order of first mention
// where different files would otherwise draw into one picture.
std::map<std::string, std::string> PictureStems(const std::vector<std::string>& Files) {
    // FilesOfStem collects the distinct files of each stem in order of first mention. Stems maps
    // each file to its picture name.
    std::map<std::string, std::vector<std::string>> FilesOfStem;
    std::map<std::string, std::string> Stems;
    for (const std::string& File : Files) {
        // A file named again (as --channel all does, once per channel) keeps its single entry, so
        // it is never numbered against itself.
        if (Stems.count(File))
            continue;
        std::string RecordName, Dialled;
        TBatchRun::ParseRecordName(File, RecordName, Dialled);
        Stems[File] = RecordName;
        FilesOfStem[RecordName].push_back(File);
    }
    // For example, two different files that both yield the record name "x" become "x-1" and "x-2",
    // in the order they were first named. A stem with one file keeps its name unnumbered.
    for (const auto& [Stem, Named] : FilesOfStem)
        if (Named.size() > 1)
            for (size_t I = 0; I < Named.size(); ++I)
                Stems[Named[I]] = Stem + "-" + std::to_string(I + 1);
    return Stems;
}

// A folder named in the batch stands for the files in it, in order of
// their names (not its subfolders, not hidden files). False with the reason
// for a folder that cannot be read or holds none.
bool ExpandFolders(std::vector<std::string>& Files, std::string& Error) {
    namespace fs = std::filesystem;
    std::vector<std::string> Expanded;
    for (const std::string& File : Files) {
        std::error_code Failure;
        // "-" is never looked up on disk. A name whose is_directory check fails, such as a missing
        // file, stays in the list as it is, and the batch reports it when it cannot be opened.
        if (File == "-" || !fs::is_directory(File, Failure)) {
            Expanded.push_back(File);
            continue;
        }
        std::vector<std::string> Inside;
        // The loop stops at the first error, which the check below turns into a failure of the
        // whole batch.
        for (fs::directory_iterator It(File, Failure), End; !Failure && It != End;
             It.increment(Failure)) {
            const std::string Name = It->path().filename().string();
            if (!Name.empty() && Name[0] != '.' && It->is_regular_file(Failure))
                Inside.push_back(It->path().string());
        }
        if (Failure) {
            Error = "cannot read the folder " + File + ": " + Failure.message();
            return false;
        }
        if (Inside.empty()) {
            Error = "the folder " + File + " holds no files";
            return false;
        }
        // Sorting the full paths of one folder orders them by file name. The files take the
        // folder's place, so the command line's order is kept.
        std::sort(Inside.begin(), Inside.end());
        Expanded.insert(Expanded.end(), Inside.begin(), Inside.end());
    }
    Files = std::move(Expanded);
    return true;
}

} // namespace

const char* UsageLine() {
    return "       bulkdecode --cli [OPTIONS] FILE ...   the batch log on standard output (a\n"
           "                                             FILE that is a folder: its files;\n"
           "                                             a packet capture: a row per stream)\n";
}

const char* OptionsHelp() {
    return "Options of --cli:\n"
           "  --blocking            run the detector on the main thread (one job)\n"
           "  --jobs N              decode N recordings at a time (default: the number of\n"
           "                        cores); the output is the same for every N\n"
           "  --format F            text (the log, default), json or csv: per recording the\n"
           "                        file, dialled and detected digits and whether they match\n"
           "  --wide                wide reception: quiet, twisted and quickly repeated\n"
           "                        tones, keys A-D (see README); default: classic\n"
           "  --details             with json: each recording's digits with their detail; with\n"
           "                        csv: one row per digit with its detail (see decodedialing)\n"
           "  --pulse-code C        standard (default), sweden or new-zealand\n"
           "  --keep-going          report a recording that cannot be read and go on with the\n"
           "                        next (default: the batch ends there)\n"
           "  --plot-dir DIR        draw each recording with its digits into DIR/NAME.png\n"
           "                        (made if missing; NAME-chN.png with --channel all;\n"
           "                        NAME-1.png, NAME-2.png ... for files of one name)\n";
}

bool WantsPicture(const std::vector<std::string>& Args) {
    return OptionValue::Names(Args, "--plot-dir");
}

int Run(const std::vector<std::string>& Args, const TPlotHook& Plot) {
    TDecodeOptions Options;
    bool Blocking = false;
    std::string PlotDir;
    // Resolved below, after the --blocking check: 1 with --blocking, otherwise the runner's
    // default.
    int Jobs = 0; // not given
    std::vector<std::string> Files;
    TCommandLine Parser("bulkdecode", {"text", "json", "csv"});
    bool KeepGoing = false;
    Parser.AddFlag("--blocking", Blocking);
    Parser.AddFlag("--keep-going", KeepGoing);
    Parser.AddValued("--jobs", [&Jobs](const std::string& Value, std::string& Error) {
        char* End = nullptr;
        long Number = std::strtol(Value.c_str(), &End, 10);
        // Rejects an empty value, trailing characters ("4x") and numbers outside 1 to 1024 ("0").
        if (Value.empty() || *End != '\0' || Number < MinJobs || Number > MaxJobs) {
            Error = "--jobs must be a number from " + std::to_string(MinJobs) + " to " +
                    std::to_string(MaxJobs) + ", not '" + Value + "'";
            return false;
        }
        Jobs = static_cast<int>(Number);
        return true;
    });
    Parser.AddValued("--plot-dir", [&PlotDir](const std::string& Value, std::string&) {
        PlotDir = Value;
        return true;
    });
    std::string Message;
    if (!Parser.Parse(Args, Options, Files, Message)) {
        std::cerr << Message << "\n";
        return 2;
    }
    // Only a warning; the run goes on with the text log.
    if (Options.Details && Options.Format == "text")
        std::cerr << "bulkdecode: warning: --details adds each digit's detail to --format json or "
                     "csv, not to the text log\n";
    const TRecordingFormat& Reading = Options.Reading;
    const bool Wide = Options.Wide, Details = Options.Details;
    const TPulseCode Code = Options.Code;
    const TFormat Format = Options.Format == "json"  ? fmtJson
                           : Options.Format == "csv" ? fmtCsv
                                                     : fmtText;
    if (Files.empty()) {
        std::cerr << "bulkdecode: no recording named (see --help)\n";
        return 2;
    }
    std::string FolderError;
    if (!ExpandFolders(Files, FolderError)) {
        std::cerr << "bulkdecode: " << FolderError << "\n";
        return 2;
    }

    // --blocking with --jobs 1 is accepted; any larger count is a usage error.
    if (Blocking && Jobs > 1) {
        std::cerr << "bulkdecode: --blocking runs one job, not " << Jobs << "\n";
        return 2;
    }
    if (Jobs == 0)
        Jobs = Blocking ? 1 : TBatchRunner::DefaultJobs();
    // Standard input is read front to back once: a batch that names it more
    // than once reads it in order, with one job.
    if (std::count(Files.begin(), Files.end(), "-") > 1)
        Jobs = 1;

    // Plot is the hook given by the caller; without it no picture can be drawn.
    if (!PlotDir.empty() && !Plot) {
        std::cerr << "bulkdecode: --plot-dir needs the program's window part\n";
        return 2;
    }

    // --channel all: each file once per channel.
    std::vector<int> Channels;
    // Channels stays empty without --channel all. With it, Channels runs parallel to Files, one
    // 1-based channel per entry.
    if (Options.AllChannels) {
        std::vector<std::string> PerChannel;
        for (const std::string& File : Files) {
            if (File == "-") {
                std::cerr << "bulkdecode: --channel all reads a recording once per channel: "
                             "name files, not standard input\n";
                return 2;
            }
            TRecordingReader Probe;
            std::string Error;
            // One that cannot be opened stays one entry; the batch reports it.
            const int Count = Probe.Open(File, Reading, Error) ? Probe.GetChannelCount() : 1;
            for (int C = 1; C <= Count; ++C) {
                PerChannel.push_back(File);
                Channels.push_back(C);
            }
        }
        // From here on Files holds one entry per channel, and the count of recordings not tried is
        // taken against this list.
        Files = PerChannel;
    }

    std::map<std::string, std::string> Stems;
    if (!PlotDir.empty()) {
        std::error_code Failure;
        std::filesystem::create_directories(PlotDir, Failure);
        // create_directories may report no error when a file of that name already exists, so
        // is_directory catches that case.
        if (Failure || !std::filesystem::is_directory(PlotDir)) {
            std::cerr << "bulkdecode: cannot make the folder " << PlotDir << " for --plot-dir: "
                      << (Failure ? Failure.message() : "a file of that name is in the way")
                      << "\n";
            return 2;
        }
        // Computed from the per-channel list. The channels of one file share a stem and are told
        // apart by ChannelPath below.
        Stems = PictureStems(Files);
    }

    TConsoleDisplay Display;
    // The log goes to standard output only in text format, leaving json and csv output free of it.
    Display.SetLogToOutput(Format == fmtText);
    TBatchRunner Runner(&Display, Reading, Jobs);
    Runner.SetReception(Wide ? rcWide : rcClassic);
    Runner.SetChannels(Channels);
    Runner.SetKeepGoing(KeepGoing);
    // A digit's detail is measured when it is printed (--details) or drawn (--plot-dir).
    const bool Measure = Details || !PlotDir.empty();
    // Code and Measure are captured by value and applied to each job's TBatchRun.
    Runner.SetJobSetup([Code, Measure](TBatchRun& Logic) {
        Logic.DigitDetector1->SetPulseCode(Code);
        Logic.SetMeasureDigits(Measure);
    });
    if (!PlotDir.empty())
        Runner.SetRecordingDone([&Plot, &PlotDir, &Stems](TBatchRun& Logic, TBatchResult& Result) {
            std::string Path = PlotDir + "/" + Stems.at(Result.FileName) + ".png";
            std::string Title = Result.FileName;
            if (Result.Channel > 0) {
                Path = DigitReport::ChannelPath(Path, Result.Channel);
                Title += ", channel " + std::to_string(Result.Channel);
            }
            std::string Error;
            if (!Plot(Path, Title, Logic.Samples, Logic.SampleCount, Result.Digits, Result.Details,
                      Error))
                Result.PictureError = Path + ": " + Error;
        });
    Runner.Run(Files, Blocking);
    // The third argument is the number of recordings not tried: for example, with 10 entries of
    // which the runner showed 7, it is 3.
    WriteResults(Format, Runner.GetResults(), static_cast<int>(Files.size()) - Runner.GetShown(),
                 Options.AllChannels, Details);
    bool PictureFailed = false;
    for (const TBatchResult& R : Runner.GetResults())
        if (!R.PictureError.empty()) {
            std::cerr << "bulkdecode: cannot write " << R.PictureError << "\n";
            PictureFailed = true;
        }
    // An unreadable recording or an unwritten picture gives exit code 2, which takes precedence
    // over a digit mismatch (1).
    if (Runner.OpenFailed() || PictureFailed)
        return 2;
    return Runner.AnyMismatch() ? 1 : 0;
}

} // namespace BatchCommandLine
