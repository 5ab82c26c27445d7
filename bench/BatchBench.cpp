// Throughput of bulkdecode's command-line batch at one job and at one job per
// core: 300 short recordings spread over the corpus ranges of dialgen, decoded
// through the same runner as `bulkdecode --cli --jobs N`, output discarded.
// After the runs the speed-up of N jobs over one is printed.
#include "BatchRunner.h"
#include "DialSynth.h"
#include "QuietBatchDisplay.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int BatchSize = 300;

struct TBatch {
    fs::path Folder;
    std::vector<std::string> Files;
    double Seconds = 0; // of audio
    TBatch() {
        Folder = fs::temp_directory_path() / ("bench_batch_" + std::to_string(::getpid()));
        fs::create_directories(Folder);
        for (int I = 0; I < BatchSize; ++I) {
            dialgen::RecordingSpec Spec = dialgen::RandomSpec(1000 + I);
            Spec.Digits.resize(std::min<size_t>(Spec.Digits.size(), 3));
            Spec.Kinds.resize(std::min<size_t>(Spec.Kinds.size(), 3));
            std::vector<std::int16_t> Samples = dialgen::MakeRecording(Spec);
            std::string Error;
            Files.push_back(
                (Folder / dialgen::RecordName("bench", Spec.Digits, std::to_string(I))).string());
            if (!dialgen::WriteRaw(Files.back(), Samples, Error))
                std::fprintf(stderr, "bench_batch: %s\n", Error.c_str());
            Seconds += Samples.size() / 8000.0;
        }
    }
    ~TBatch() { fs::remove_all(Folder); }
};

TBatch& Batch() {
    static TBatch Instance;
    return Instance;
}

std::map<int, double> RecordingsPerSecond;

double ProcessCpuSeconds() {
    timespec Now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return Now.tv_sec + Now.tv_nsec * 1e-9;
}

void BM_Batch(benchmark::State& State) {
    const int Jobs = static_cast<int>(State.range(0));
    TBatch& B = Batch();
    TQuietBatchDisplay Display;
    const auto Start = std::chrono::steady_clock::now();
    const double CpuStart = ProcessCpuSeconds();
    for (auto _ : State) {
        TBatchRunner Runner(&Display, TRecordingFormat(), Jobs);
        Runner.Run(B.Files);
        benchmark::DoNotOptimize(Runner.GetResults().data());
    }
    const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
    RecordingsPerSecond[Jobs] = State.iterations() * BatchSize / Took.count();
    // CPU of every thread per batch: on a shared machine the wall-clock rate
    // also tells how much of the cores the others left us.
    State.counters["cpu_s/batch"] = (ProcessCpuSeconds() - CpuStart) / State.iterations();
    State.counters["recordings/s"] =
        benchmark::Counter(State.iterations() * BatchSize, benchmark::Counter::kIsRate);
    State.counters["x_realtime"] =
        benchmark::Counter(State.iterations() * B.Seconds, benchmark::Counter::kIsRate);
    State.SetLabel(std::to_string(BatchSize) + " recordings, " +
                   std::to_string(static_cast<int>(B.Seconds)) + " s of audio");
}

} // namespace

int main(int argc, char** argv) {
    const int Cores = TBatchRunner::DefaultJobs();
    benchmark::RegisterBenchmark("BM_Batch/jobs", BM_Batch)
        ->Arg(1)
        ->Arg(Cores)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (RecordingsPerSecond.count(1) && RecordingsPerSecond.count(Cores) && Cores > 1)
        std::printf("batch of %d recordings: %d jobs decode %.2fx as many per second as 1 job "
                    "(%.0f vs %.0f recordings/s; %d cores)\n",
                    BatchSize, Cores, RecordingsPerSecond[Cores] / RecordingsPerSecond[1],
                    RecordingsPerSecond[Cores], RecordingsPerSecond[1], Cores);
    benchmark::Shutdown();
    return 0;
}
