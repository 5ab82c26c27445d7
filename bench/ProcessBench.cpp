// Whole-process throughput: `decodedialing --cli` (classic and wide, each also
// on the engine's scalar paths) on the benchmarks' ten minutes of mixed
// dialling written to a raw file, beside SpanDSP's touch-tone receiver
// (dtmf_rx, tone only) on the same samples in this process, all in one run.
// Each figure is the least CPU time (user + system) of several runs, so that
// other work on a shared machine weighs as little as it can; times real time
// is the recording's ten minutes over that.
//
// A benchmark, not a test: it prints a table and asserts nothing.
//   bench_process [RUNS]
#include "DialSynth.h"
#include "TenMinutes.h"

#if ORVANE_HAVE_SPANDSP
#include <spandsp.h>
#endif

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

double Seconds(const timeval& T) {
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) * 1e-6;
}

// CPU seconds of one run of the program with Arguments (output to
// /dev/null), or -1 when it could not run or failed. Scalar: the engine's
// plain paths (ORVANE_SCALAR=1).
double ChildCpuSeconds(const std::vector<std::string>& Arguments, bool Scalar) {
    std::vector<char*> Argv;
    for (const std::string& A : Arguments)
        Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    std::vector<std::string> EnvText;
    for (char** E = environ; *E; ++E)
        if (std::string(*E).rfind("ORVANE_SCALAR=", 0) != 0)
            EnvText.emplace_back(*E);
    if (Scalar)
        EnvText.emplace_back("ORVANE_SCALAR=1");
    std::vector<char*> Env;
    for (std::string& E : EnvText)
        Env.push_back(E.data());
    Env.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t Child = 0;
    const int Failed = posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), Env.data());
    posix_spawn_file_actions_destroy(&Actions);
    if (Failed)
        return -1;
    int Status = 0;
    rusage Usage{};
    if (::wait4(Child, &Status, 0, &Usage) != Child || !WIFEXITED(Status) ||
        WEXITSTATUS(Status) != 0)
        return -1;
    return Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
}

double ProcessCpuSeconds() {
    timespec Now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

// SpanDSP's receiver over the samples in blocks of 20 ms, as the other
// benchmarks feed it; -1 where it is not installed.
double SpanDspCpuSeconds(const std::vector<short>& S) {
#if ORVANE_HAVE_SPANDSP
    long Digits = 0;
    const double Start = ProcessCpuSeconds();
    dtmf_rx_state_t* Receiver = dtmf_rx_init(
        nullptr, [](void* Count, const char*, int Length) { *static_cast<long*>(Count) += Length; },
        &Digits);
    for (size_t At = 0; At < S.size(); At += 160) {
        const int Length = static_cast<int>(std::min<size_t>(160, S.size() - At));
        dtmf_rx(Receiver, S.data() + At, Length);
    }
    dtmf_rx_free(Receiver);
    return Digits > 0 ? ProcessCpuSeconds() - Start : -1;
#else
    (void)S;
    return -1;
#endif
}

// The SpanDSP harness whose start-up the programs' is set beside: this
// program run again with --spandsp-harness FILE reads a raw recording and
// prints the keys dtmf_rx hears in it, as a small C program would.
int SpanDspHarness(const char* File) {
#if ORVANE_HAVE_SPANDSP
    std::FILE* In = std::fopen(File, "rb");
    if (!In)
        return 1;
    std::vector<short> Samples;
    short Block[160];
    for (size_t Got; (Got = std::fread(Block, sizeof(short), 160, In)) > 0;)
        Samples.insert(Samples.end(), Block, Block + Got);
    std::fclose(In);
    std::string Keys;
    dtmf_rx_state_t* Receiver = dtmf_rx_init(
        nullptr,
        [](void* User, const char* Found, int Length) {
            static_cast<std::string*>(User)->append(Found, static_cast<size_t>(Length));
        },
        &Keys);
    for (size_t At = 0; At < Samples.size(); At += 160)
        dtmf_rx(Receiver, Samples.data() + At,
                static_cast<int>(std::min<size_t>(160, Samples.size() - At)));
    dtmf_rx_free(Receiver);
    std::printf("%s\n", Keys.c_str());
    return 0;
#else
    (void)File;
    return 1;
#endif
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--spandsp-harness")
        return SpanDspHarness(argv[2]);
    const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::vector<short>& S = TenMinutesOfDialling();
    const double AudioSeconds = static_cast<double>(S.size()) / 8000.0;
    const fs::path Folder =
        fs::temp_directory_path() / ("bench_process_" + std::to_string(::getpid()));
    fs::create_directories(Folder);
    const std::string File = (Folder / "ten_minutes.raw").string();
    const std::string Second = (Folder / "one_second.raw").string();
    std::string Error;
    if (!dialgen::WriteRaw(File, std::vector<std::int16_t>(S.begin(), S.end()), Error) ||
        !dialgen::WriteRaw(Second, std::vector<std::int16_t>(S.begin(), S.begin() + 8000), Error)) {
        std::fprintf(stderr, "bench_process: %s\n", Error.c_str());
        return 1;
    }
    const std::string Program = ORVANE_DECODEDIALING;
    struct TRow {
        const char* Name;
        std::vector<std::string> Arguments;
        bool Scalar;
        double Best = -1;
    };
    std::vector<TRow> Rows = {
        {"decodedialing --cli (classic)", {Program, "--cli", File}, false},
        {"decodedialing --cli (classic), scalar paths", {Program, "--cli", File}, true},
        {"decodedialing --cli --wide", {Program, "--cli", "--wide", File}, false},
        {"decodedialing --cli --wide, scalar paths", {Program, "--cli", "--wide", File}, true},
        {"SpanDSP harness, 1 s (start-up)",
         {fs::canonical("/proc/self/exe").string(), "--spandsp-harness", Second},
         false},
        {"decodedialing --cli --wide, 1 s", {Program, "--cli", "--wide", Second}, false},
        {"decodedialing --cli, 1 s (start-up)", {Program, "--cli", Second}, false},
    };
    double SpanDsp = -1;
    // Interleaved, so that a burst of load elsewhere touches every row alike.
    for (int Run = 0; Run < Runs; ++Run) {
        for (TRow& Row : Rows) {
            const double Cpu = ChildCpuSeconds(Row.Arguments, Row.Scalar);
            if (Cpu >= 0 && (Row.Best < 0 || Cpu < Row.Best))
                Row.Best = Cpu;
        }
        const double Cpu = SpanDspCpuSeconds(S);
        if (Cpu >= 0 && (SpanDsp < 0 || Cpu < SpanDsp))
            SpanDsp = Cpu;
    }
    fs::remove_all(Folder);

    std::printf("Ten minutes of mixed dialling, least CPU time of %d runs\n", Runs);
    std::printf("%-44s %10s %14s %12s\n", "", "CPU ms", "x real time", "vs SpanDSP");
    auto Print = [&](const char* Name, double Cpu) {
        if (Cpu < 0) {
            std::printf("%-44s %10s %14s %12s\n", Name, "-", "-", "-");
            return;
        }
        char Against[32] = "-";
        if (SpanDsp > 0)
            std::snprintf(Against, sizeof Against, "%.2fx", SpanDsp / Cpu);
        std::printf("%-44s %10.1f %14.0f %12s\n", Name, Cpu * 1e3, AudioSeconds / Cpu, Against);
    };
    for (const TRow& Row : Rows)
        if (Row.Arguments.back() == File)
            Print(Row.Name, Row.Best);
    Print("SpanDSP dtmf_rx (in process, tone only)", SpanDsp);
    std::printf("(vs SpanDSP: its CPU time over the row's; 1.00x or more is as fast or faster)\n");
    const double StartUp = Rows.back().Best, WideStartUp = Rows[Rows.size() - 2].Best,
                 Harness = Rows[Rows.size() - 3].Best;
    if (StartUp >= 0)
        std::printf("start-up and a 1 s recording: %.1f ms CPU (%.1f ms --wide), which each row "
                    "above includes\n",
                    StartUp * 1e3, WideStartUp * 1e3);
    if (StartUp >= 0 && Harness > 0)
        std::printf("the same through a SpanDSP harness (a process reading the file into "
                    "dtmf_rx): %.1f ms CPU; decodedialing takes %.2fx its time\n",
                    Harness * 1e3, StartUp / Harness);
    return 0;
}
