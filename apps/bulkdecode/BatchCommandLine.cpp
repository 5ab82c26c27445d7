/*
 * Parses the arguments of the command-line mode, runs one batch of recordings through a console
 * display and writes the results. Run first offers each argument to the recording format's own
 * option parser. It then checks --blocking, --jobs and --format, and takes any other argument as a
 * file name, a lone "-" included. Once the arguments pass their checks, it fixes the job count,
 * builds a TConsoleDisplay and a TBatchRunner, runs the batch and hands the runner's results to
 * WriteResults. Argument errors return 2 before any recording is read; otherwise the exit status
 * comes from the runner.
 */
#include "BatchCommandLine.h"

#include "BatchLogic.h"
#include "BatchRows.h"
#include "BatchRunner.h"
#include "ConsoleDisplay.h"
#include "OptionValue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace BatchCommandLine {

namespace {

// fmtText writes no rows in WriteResults, because in that format the log itself reaches standard
// output through the display.
enum TFormat { fmtText, fmtJson, fmtCsv };

// Each line is flushed at once, so it is out before anything written later to standard error.
void Write(const std::string& Line) {
    std::fputs(Line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Tried is the number of files named, and the runner may return fewer results. The difference is
// reported as not tried: for example, 5 files with 3 results gives NotTried 2.
void WriteResults(TFormat Format, const std::vector<TBatchResult>& Results, int Tried) {
    const BatchRows::TTally Tally = BatchRows::Count(Results);
    const int NotTried = Tried - static_cast<int>(Results.size());
    if (Format == fmtCsv) {
        Write(BatchRows::CsvHeader());
        for (const TBatchResult& R : Results)
            Write(BatchRows::CsvRow(R));
    } else if (Format == fmtJson) {
        // The whole JSON document is built in one string and written as a single line, with a ", "
        // before every row but the first.
        std::string Json = "{\"recordings\": [";
        for (size_t I = 0; I < Results.size(); ++I)
            Json += std::string(I ? ", " : "") + BatchRows::JsonRow(Results[I]);
        Json += "], \"summary\": " + BatchRows::JsonSummary(Tally, NotTried) + "}";
        Write(Json);
    }
    // Flushing standard output before the summary goes to standard error keeps the rows ahead of
    // it when both streams end up in the same place.
    std::fflush(stdout);
    std::cerr << BatchRows::SummaryLine("bulkdecode", Tally, NotTried) << "\n";
}

} // namespace

const char* UsageLine() {
    return "       bulkdecode --cli [OPTIONS] FILE ...  the batch log on standard output\n";
}

const char* OptionsHelp() {
    return "Options of --cli:\n"
           "  --blocking            run the detector on the main thread (one job)\n"
           "  --jobs N              decode N recordings at a time (default: the number of\n"
           "                        cores); the output is the same for every N\n"
           "  --format F            text (the log, default), json or csv: per recording the\n"
           "                        file, dialled and detected digits and whether they match\n";
}

int Run(const std::vector<std::string>& Args) {
    TRecordingFormat Reading;
    TFormat Format = fmtText;
    bool Blocking = false;
    int Jobs = 0; // not given
    std::vector<std::string> Files;
    for (size_t I = 0; I < Args.size();) {
        std::string Error;
        int Taken = Reading.ParseOption(Args, I, Error);
        if (Taken < 0) {
            std::cerr << "bulkdecode: " << Error << "\n";
            return 2;
        }
        if (Taken > 0)
            continue;
        const std::string& Arg = Args[I];
        std::string Value;
        if (Arg == "--blocking") {
            Blocking = true;
            ++I;
        } else if (int Took = OptionValue::Take(Args, I, "--jobs", Value, Error); Took != 0) {
            if (Took < 0) {
                std::cerr << "bulkdecode: " << Error << "\n";
                return 2;
            }
            char* End = nullptr;
            long Number = std::strtol(Value.c_str(), &End, 10);
            // End must reach the terminator, so "4x" fails. The range check rejects 0 and negative
            // numbers. An empty value is tested on its own because strtol would leave End at the
            // terminator.
            if (Value.empty() || *End != '\0' || Number < 1 || Number > 1024) {
                std::cerr << "bulkdecode: --jobs must be a number from 1 to 1024, not '" << Value
                          << "'\n";
                return 2;
            }
            Jobs = static_cast<int>(Number);
        } else if (int Took = OptionValue::Take(Args, I, "--format", Value, Error); Took != 0) {
            if (Took < 0) {
                std::cerr << "bulkdecode: " << Error << "\n";
                return 2;
            }
            if (Value == "text")
                Format = fmtText;
            else if (Value == "json")
                Format = fmtJson;
            else if (Value == "csv")
                Format = fmtCsv;
            else {
                std::cerr << "bulkdecode: --format must be text, json or csv, not '" << Value
                          << "'\n";
                return 2;
            }
        } else if (Arg.size() > 1 && Arg[0] == '-' && Arg != "-") {
            std::cerr << "bulkdecode: unknown option " << Arg << " (see --help)\n";
            return 2;
        } else {
            Files.push_back(Arg);
            ++I;
        }
    }
    if (Files.empty()) {
        std::cerr << "bulkdecode: no recording named (see --help)\n";
        return 2;
    }

    // --blocking with an explicit --jobs 1 is accepted; only a larger count is an error.
    if (Blocking && Jobs > 1) {
        std::cerr << "bulkdecode: --blocking runs one job, not " << Jobs << "\n";
        return 2;
    }
    // Jobs is still 0 here when --jobs was not given. It becomes 1 with --blocking and the
    // runner's default otherwise.
    if (Jobs == 0)
        Jobs = Blocking ? 1 : TBatchRunner::DefaultJobs();
    // Standard input is read front to back once: a batch that names it more
    // than once reads it in order, with one job.
    if (std::count(Files.begin(), Files.end(), "-") > 1)
        Jobs = 1;

    TConsoleDisplay Display;
    // In JSON and CSV the log stays off standard output, so standard output holds nothing but the
    // one document or table.
    Display.SetLogToOutput(Format == fmtText);
    TBatchRunner Runner(&Display, Reading, Jobs);
    Runner.Run(Files, Blocking);
    // Files.size() is passed as Tried so that the summary can count the recordings the runner
    // never reached.
    WriteResults(Format, Runner.GetResults(), static_cast<int>(Files.size()));
    // A recording that could not be opened outranks a mismatch: it gives 2 even when other
    // recordings mismatched.
    if (Runner.OpenFailed())
        return 2;
    return Runner.AnyMismatch() ? 1 : 0;
}

} // namespace BatchCommandLine
