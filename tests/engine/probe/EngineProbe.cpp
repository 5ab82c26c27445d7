// Prints everything the detector computes on a fixed set of inputs, as text:
// per-sample arrays and loudness statistics, spectra and tone results, pulse
// lists with their grid and phase scores, and the log of whole runs. The
// tests require the output to equal the expected output in golden/, written
// by the engine before its speed-ups and restructurings: neither may change a
// single bit.
//
//   engine_probe random SEED COUNT   direct calls on random and synthetic data
//   engine_probe runs SEED COUNT     whole blocking runs over dialgen recordings
#include "DialSynth.h"
#include "DigitDetector.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// FNV-1a over the bytes of a value range: equal arrays give equal hashes.
template <class T> std::uint64_t HashOf(const T* Data, size_t Count) {
    std::uint64_t H = 1469598103934665603ull;
    const auto* Bytes = reinterpret_cast<const unsigned char*>(Data);
    for (size_t I = 0; I < Count * sizeof(T); ++I) {
        H ^= Bytes[I];
        H *= 1099511628211ull;
    }
    return H;
}

void PrintGains(TDigitDetector& D) {
    std::printf("gains %a %a sums %a %d %a %d cal %d\n", D.GetStrongGain(), D.GetQuietGain(),
                D.GetStrongSum(), D.GetStrongCount(), D.GetQuietSum(), D.GetQuietCount(),
                D.GetCalibrationCount());
}

// The input's hash goes into the output too: when the expected output no
// longer matches, it tells a changed dialgen from a changed engine.
std::vector<short> Recording(std::uint32_t Seed) {
    dialgen::RecordingSpec Spec = dialgen::RandomSpec(Seed);
    auto Raw = dialgen::MakeRecording(Spec);
    std::vector<short> Samples(Raw.begin(), Raw.end());
    std::printf("recording %u samples %zu %016" PRIx64 "\n", Seed, Samples.size(),
                HashOf(Samples.data(), Samples.size()));
    return Samples;
}

// Random samples of one of several kinds: white noise at a random level,
// silence with random clicks, a clipped square, a ramp.
std::vector<short> RandomSamples(std::mt19937& Rng, int Count) {
    std::vector<short> S(static_cast<size_t>(Count));
    int Kind = static_cast<int>(Rng() % 4);
    int Level = 1 << (Rng() % 16);
    for (int I = 0; I < Count; ++I) {
        long V = 0;
        switch (Kind) {
        case 0:
            V = static_cast<long>(Rng() % (2 * Level + 1)) - Level;
            break;
        case 1:
            V = (Rng() % 400 == 0) ? static_cast<long>(Rng() % 65536) - 32768 : 0;
            break;
        case 2:
            V = ((I / (1 + Level % 97)) % 2) ? 32767 : -32768;
            break;
        default:
            V = (I * 37) % 65536 - 32768;
        }
        S[I] = static_cast<short>(V);
    }
    return S;
}

void ProbeSampleParams(std::mt19937& Rng, TDigitDetector& D, const std::vector<short>& S) {
    int Count = static_cast<int>(S.size());
    std::vector<unsigned short> Deltas(S.size() + 1);
    std::vector<float> Levels(S.size() + TDigitDetector::LevelSpareEntries + 1);
    if (Rng() % 5 == 0)
        D.ResetSampleParams();
    D.SetCalibrationCount(static_cast<int>(Rng() % 8));
    D.GetSampleParams(Deltas.data(), Levels.data(), const_cast<short*>(S.data()), Count);
    std::printf("params %d deltas %016" PRIx64 " levels %016" PRIx64 "\n", Count,
                HashOf(Deltas.data(), S.size()), HashOf(Levels.data(), S.size()));
    PrintGains(D);
}

void ProbeTone(TDigitDetector& D, const std::vector<short>& S, int Begin) {
    std::vector<std::complex<double>> Spectrum(TDigitDetector::SpectrumSize);
    int End = static_cast<int>(S.size());
    char Digit = ' ';
    bool Found = D.DetectTone(Begin, End, Digit, const_cast<short*>(S.data()), Spectrum.data());
    std::printf("tone %d %d %d '%c' spectrum %016" PRIx64 "\n", Found, Begin, End, Digit,
                HashOf(Spectrum.data(), Spectrum.size()));
}

void PrintPulses(TPulse* const* Pulses, int Count) {
    for (int I = 0; I < Count; ++I) {
        const TPulse& P = *Pulses[I];
        std::printf(
            "  pulse %d %d %d grid %d minor %d delta %d mean %a off %d on %d classified %d\n",
            P.Start, P.Peak, P.End, P.GridPosition, P.MinorPosition, P.PeakDelta, P.MeanLevel,
            P.OffGrid, P.OnPrimary, P.Classified);
    }
}

// A train as a scan leaves it: Count main clicks every Period samples with
// jitter, second clicks at PairSpacing, some clicks missing or extra.
void ProbeClassify(std::mt19937& Rng, TDigitDetector& D) {
    std::vector<TPulse> Store(TDigitDetector::PulseListSize);
    std::vector<TPulse*> Pulses;
    for (auto& P : Store)
        Pulses.push_back(&P);
    std::vector<float> Scores(TDigitDetector::PhaseScoreSize);
    int Count = 0;
    int Period = 640 + static_cast<int>(Rng() % 320);
    int Pair = 200 + static_cast<int>(Rng() % 400);
    int Clicks = 1 + static_cast<int>(Rng() % 14);
    int Position = 100 + static_cast<int>(Rng() % 500);
    for (int K = 0; K < Clicks && Count < TDigitDetector::PulseListSize - 1; ++K) {
        int Jitter = static_cast<int>(Rng() % 61) - 30;
        for (int Half = 0; Half < 2; ++Half) {
            if (Rng() % 7 == 0)
                continue;
            TPulse& P = Store[Count++];
            P = TPulse{};
            P.Peak = Position + Jitter + Half * Pair;
            P.Start = P.Peak - 10 - static_cast<int>(Rng() % 30);
            P.End = P.Peak + 20 + static_cast<int>(Rng() % 60);
            P.MinorPosition = Rng() % 3 == 0 ? -2 : P.Peak + 300 + static_cast<int>(Rng() % 400);
            P.PeakDelta = Half ? 2000 + static_cast<int>(Rng() % 8000)
                               : 8000 + static_cast<int>(Rng() % 30000);
            P.MeanLevel = Half ? 3.0f + static_cast<float>(Rng() % 1000) / 100.0f
                               : 15.0f + static_cast<float>(Rng() % 4000) / 100.0f;
        }
        Position += Period;
    }
    int Begin = 0, End = Position, OutPeriod = -7, OutPair = -7;
    char Digit = '?';
    bool Doubt = Rng() % 2;
    D.ClassifyPulseTrain(Begin, End, Digit, Doubt, OutPeriod, OutPair, Count, Pulses.data(),
                         Scores.data());
    std::printf("classify '%c' %d %d count %d period %d pair %d doubt %d scores %016" PRIx64 "\n",
                Digit, Begin, End, Count, OutPeriod, OutPair, Doubt,
                HashOf(Scores.data(), Scores.size()));
    PrintPulses(Pulses.data(), Count);
}

// Pulse digits found one after the other through a chunk of a recording, as
// the driver does, with the arrays of the chunk.
void ProbePulseDigits(TDigitDetector& D, std::vector<short> S) {
    int Count = std::min<int>(static_cast<int>(S.size()), TDigitDetector::ChunkSamples);
    std::vector<unsigned short> Deltas(static_cast<size_t>(Count));
    std::vector<float> Levels(static_cast<size_t>(Count) + TDigitDetector::LevelSpareEntries);
    std::vector<TPulse> Store(TDigitDetector::PulseListSize);
    std::vector<TPulse*> Pulses;
    for (auto& P : Store)
        Pulses.push_back(&P);
    std::vector<float> Scores(TDigitDetector::PhaseScoreSize);
    D.ResetSampleParams();
    D.GetSampleParams(Deltas.data(), Levels.data(), S.data(), Count);
    TDigitDetector::FillLevelSpares(Levels.data(), Count);
    int Begin = 0;
    for (int Guard = 0; Guard < 40 && Begin < Count - 800; ++Guard) {
        int End = Count, Period = 0, Pair = 0, PulseCount = 0;
        char Digit = ' ';
        bool Doubt = true;
        bool Found =
            D.DetectPulseDigit(Begin, End, Digit, Doubt, Period, Pair, PulseCount, S.data(),
                               Deltas.data(), Levels.data(), Pulses.data(), Scores.data());
        std::printf("pulse-digit %d '%c' %d %d count %d period %d pair %d scores %016" PRIx64 "\n",
                    Found, Digit, Begin, End, PulseCount, Period, Pair,
                    HashOf(Scores.data(), Scores.size()));
        PrintPulses(Pulses.data(), PulseCount);
        if (!Found || End <= Begin)
            break;
        Begin = End;
    }
    PrintGains(D);
}

int ProbeRandom(std::uint32_t Seed, int Count) {
    std::mt19937 Rng(Seed);
    TDigitDetector D(nullptr);
    for (int N = 0; N < Count; ++N) {
        std::printf("# case %d\n", N);
        int Length = static_cast<int>(Rng() % 30000);
        if (Rng() % 8 == 0)
            Length = static_cast<int>(Rng() % 60);
        std::vector<short> S = RandomSamples(Rng, Length);
        ProbeSampleParams(Rng, D, S);
        ProbeTone(D, S, static_cast<int>(Rng() % 700));
        ProbeClassify(Rng, D);
        ProbeClassify(Rng, D);
        std::vector<short> R = Recording(Seed * 7919u + static_cast<std::uint32_t>(N));
        ProbeSampleParams(Rng, D, R);
        ProbeTone(D, R, static_cast<int>(Rng() % 4000));
        ProbePulseDigits(D, R);
    }
    return 0;
}

// A whole blocking run with buffer lengths from a seeded generator.
int ProbeRuns(std::uint32_t Seed, int Count) {
    for (int N = 0; N < Count; ++N) {
        std::vector<short> S = Recording(Seed + static_cast<std::uint32_t>(N));
        std::mt19937 Rng(Seed ^ static_cast<std::uint32_t>(N));
        TDigitDetector D(nullptr);
        D.SetIgnorePulseDigits(N % 9 == 8);
        D.SetDoSupplyBuffer([&](TComponent*, short*& Buffer, int& Length, bool& Last, int P) {
            int Available = static_cast<int>(S.size()) - P;
            Buffer = S.data() + P;
            Length = std::min(Available, 32000 + static_cast<int>(Rng() % 90000));
            Last = Length == Available;
        });
        D.SetOnDigitDetected([&](TComponent*, char Digit, unsigned Ticks, bool IsDTMF) {
            std::printf("digit '%c' %u %s at %d\n", Digit, Ticks, IsDTMF ? "tone" : "pulse",
                        D.GetCurrentPosition());
        });
        D.SetOnDetectionEnd([&](TObject*) { std::printf("end\n"); });
        std::printf("# run %d of %zu samples\n", N, S.size());
        D.BeginDetect(0, 0, N % 2 == 0, N % 3 != 0, N % 4 != 0);
        for (int Steps = 0; Steps < 10000 && D.ContinueDetect(); ++Steps)
            std::printf("step %d done %d\n", D.GetCurrentPosition(), D.GetDonePosition());
        PrintGains(D);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: engine_probe random|runs SEED COUNT\n");
        return 2;
    }
    auto Seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    int Count = std::atoi(argv[3]);
    if (std::strcmp(argv[1], "random") == 0)
        return ProbeRandom(Seed, Count);
    if (std::strcmp(argv[1], "runs") == 0)
        return ProbeRuns(Seed, Count);
    std::fprintf(stderr, "engine_probe: unknown mode %s\n", argv[1]);
    return 2;
}
