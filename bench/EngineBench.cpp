// Throughput of the detector's analyses and of whole blocking runs.
#include "DialSynth.h"
#include "DigitDetector.h"
#include "TenMinutes.h"
#include "VectorPaths.h"
#include "WidePulseAnalysis.h"

#include <benchmark/benchmark.h>
#if ORVANE_HAVE_SPANDSP
#include <spandsp.h>
#endif

#include <algorithm>
#include <vector>

namespace {

// Builds a dialgen recording of Digits and Kinds at the given line noise (−60 dB by default) and
// copies it into the short samples the detector takes.
std::vector<short> Synthesise(const std::string& Digits, const std::string& Kinds,
                              double NoiseDb = -60) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = Digits;
    Spec.Kinds = Kinds;
    Spec.Line.NoiseDb = NoiseDb;
    auto Raw = dialgen::MakeRecording(Spec);
    return std::vector<short>(Raw.begin(), Raw.end());
}

void BM_DetectTone(benchmark::State& State) {
    // Resize cuts the recording or pads it with silence to exactly 80000 samples, ten seconds at
    // 8000 per second; the loop bounds and item counts below assume that length.
    std::vector<short> S = Synthesise("1234567890*#1234567890*#", "T");
    S.resize(80000, 0);
    TDigitDetector D(nullptr);
    // Allocated once, outside the timed loop, so only the analysis is measured.
    std::vector<std::complex<double>> Spectrum(TDigitDetector::SpectrumSize);
    for (auto _ : State) {
        int Begin = 0;
        long Examined = 0;
        // Each call starts at Begin with End at the buffer's end and leaves in End where it
        // stopped. For example, a call from 0 to 12000 adds 12000 to Examined, and the next search
        // starts at 12000. The loop ends only if every call moves End past Begin.
        while (Begin < 80000 - 1024) {
            int End = 80000;
            char Digit = ' ';
            D.DetectTone(Begin, End, Digit, S.data(), Spectrum.data());
            Examined += End - Begin;
            Begin = End;
        }
        benchmark::DoNotOptimize(Examined);
    }
    // One item per sample, so the rate reads as samples analysed per second.
    State.SetItemsProcessed(State.iterations() * 80000);
    State.SetLabel("items = samples");
}
BENCHMARK(BM_DetectTone)->Unit(benchmark::kMillisecond);

// The wide reception's tone search over the same ten seconds.
void BM_DetectWideTone(benchmark::State& State) {
    std::vector<short> S = Synthesise("1234567890*#1234567890*#", "T");
    S.resize(80000, 0);
    TDigitDetector D(nullptr);
    for (auto _ : State) {
        int Begin = 0;
        long Examined = 0;
        while (Begin < 80000 - 1024) {
            int End = 80000;
            char Digit = ' ';
            D.DetectWideTone(Begin, End, Digit, S.data(), 0, true);
            Examined += End - Begin;
            Begin = End;
        }
        benchmark::DoNotOptimize(Examined);
    }
    State.SetItemsProcessed(State.iterations() * 80000);
    State.SetLabel("items = samples");
}
BENCHMARK(BM_DetectWideTone)->Unit(benchmark::kMillisecond);

// Wide reception's pulse front end (filter, envelope, floor) over the ten
// minutes in 80000-sample chunks. Arg 0: vector path, 1: scalar.
void BM_WidePulseFrontEnd(benchmark::State& State) {
    const std::vector<short>& S = TenMinutesOfDialling();
    // The scalar switch is on only while the receiver is built, then back to false. The timed loop
    // relies on the receiver keeping the path chosen at construction, and later benchmarks start
    // on the vector path.
    Digitdetector::SetScalarPaths(State.range(0) != 0);
    TWidePulseReceiver Receiver;
    Digitdetector::SetScalarPaths(false);
    for (auto _ : State) {
        Receiver.Reset();
        // At is passed as the chunk's absolute position, and the last chunk takes what is left;
        // with 4,810,000 samples the final call gets 10,000.
        for (size_t At = 0; At < S.size(); At += 80000)
            Receiver.Feed(S.data() + At, static_cast<int>(At),
                          static_cast<int>(std::min<size_t>(80000, S.size() - At)));
        benchmark::DoNotOptimize(Receiver.GetClickLevel());
    }
    State.SetItemsProcessed(static_cast<long>(State.iterations() * S.size()));
    State.SetLabel("items = samples");
}
BENCHMARK(BM_WidePulseFrontEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GetSampleParams(benchmark::State& State) {
    std::vector<short> S = Synthesise("4711", "P", -40);
    S.resize(80000, 0);
    // Levels has two more entries than there are samples, the same sizing BM_DetectPulseDigit
    // gives GetSampleParams.
    std::vector<unsigned short> Deltas(80000);
    std::vector<float> Levels(80002);
    TDigitDetector D(nullptr);
    for (auto _ : State) {
        // Clears the carried state so each iteration computes from scratch instead of continuing
        // the previous pass.
        D.ResetSampleParams();
        D.GetSampleParams(Deltas.data(), Levels.data(), S.data(), 80000);
        benchmark::DoNotOptimize(Levels.data());
    }
    State.SetItemsProcessed(State.iterations() * 80000);
    State.SetLabel("items = samples");
}
BENCHMARK(BM_GetSampleParams)->Unit(benchmark::kMillisecond);

// One call per train: a 0 (ten pulses, the comb fit) or a 3 (the rules).
void BM_DetectPulseDigit(benchmark::State& State) {
    // Arg 10 synthesises a 0 and any other arg a 3, kept at its own length rather than cut to
    // 80000.
    std::vector<short> S = Synthesise(State.range(0) == 10 ? "0" : "3", "P");
    std::vector<unsigned short> Deltas(S.size());
    std::vector<float> Levels(S.size() + 2);
    TDigitDetector D(nullptr);
    D.ResetSampleParams();
    D.GetSampleParams(Deltas.data(), Levels.data(), S.data(), static_cast<int>(S.size()));
    // Store is sized once and never grows, so the pointers taken into it stay valid throughout.
    std::vector<TPulse> Store(100);
    std::vector<TPulse*> Pulses;
    for (auto& P : Store)
        Pulses.push_back(&P);
    std::vector<float> Scores(1100);
    for (auto _ : State) {
        // The in-out arguments are reset on every iteration so each call sees the same inputs,
        // whatever the previous call wrote back.
        int Begin = 0, End = static_cast<int>(S.size()), Period = 0, Pair = 0, Count = 0;
        char Digit = ' ';
        bool Doubt = true;
        D.DetectPulseDigit(Begin, End, Digit, Doubt, Period, Pair, Count, S.data(), Deltas.data(),
                           Levels.data(), Pulses.data(), Scores.data());
        benchmark::DoNotOptimize(Digit);
    }
    State.SetItemsProcessed(State.iterations());
    State.SetLabel("items = trains");
}
BENCHMARK(BM_DetectPulseDigit)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond);

void SetRealTimeCounter(benchmark::State& State, size_t Samples) {
    // kIsRate divides by elapsed time, giving seconds of audio per second of run: 600 s of audio
    // over 3 iterations in 0.9 s reads 2000.
    double Seconds = static_cast<double>(Samples) / 8000.0;
    State.counters["x_real_time"] = benchmark::Counter(
        Seconds * static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

// Arg 0: classic reception, 1: wide.
void BM_BlockingRunTenMinutes(benchmark::State& State) {
    const std::vector<short>& S = TenMinutesOfDialling();
    long Digits = 0;
    for (auto _ : State) {
        // A fresh detector on each iteration, so its construction is timed too.
        TDigitDetector D(nullptr);
        D.SetReception(State.range(0) ? rcWide : rcClassic);
        // Hands out up to 80000 samples from position P. At P = 4,800,000 of 4,810,000 samples, L
        // is 10,000 and Last is true.
        D.SetDoSupplyBuffer([&](TComponent*, short*& B, int& L, bool& Last, int P) {
            int Available = static_cast<int>(S.size()) - P;
            B = const_cast<short*>(S.data()) + P;
            L = std::min(80000, Available);
            Last = L == Available;
        });
        // Summed over all iterations and averaged per iteration after the loop.
        D.SetOnDigitDetected([&](TComponent*, char, unsigned, bool) { ++Digits; });
        D.BeginDetect(0, 0, true, true, true);
        while (D.ContinueDetect()) {
        }
    }
    SetRealTimeCounter(State, S.size());
    State.counters["digits"] =
        static_cast<double>(Digits) / static_cast<double>(State.iterations());
}
BENCHMARK(BM_BlockingRunTenMinutes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// SpanDSP's touch-tone receiver alone on the same ten minutes, for scale: a
// well-kept DTMF detector (Goertzel filters, no pulse analysis).
void BM_SpanDspToneReceiverTenMinutes(benchmark::State& State) {
#if ORVANE_HAVE_SPANDSP
    const std::vector<short>& S = TenMinutesOfDialling();
    long Digits = 0;
    for (auto _ : State) {
        dtmf_rx_state_t* Receiver = dtmf_rx_init(
            nullptr,
            [](void* Count, const char*, int Length) { *static_cast<long*>(Count) += Length; },
            &Digits);
        // Fed in 160-sample blocks, 20 ms at 8000 per second; the callback adds each call's key
        // count to Digits through its user pointer.
        for (size_t At = 0; At < S.size(); At += 160) {
            int Length = static_cast<int>(std::min<size_t>(160, S.size() - At));
            dtmf_rx(Receiver, S.data() + At, Length);
        }
        dtmf_rx_free(Receiver);
    }
    SetRealTimeCounter(State, S.size());
    State.counters["digits"] =
        static_cast<double>(Digits) / static_cast<double>(State.iterations());
#else
    State.SkipWithError("SpanDSP not installed (libspandsp-dev): no comparison");
    for (auto _ : State) {
    }
#endif
}
BENCHMARK(BM_SpanDspToneReceiverTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
