// Accuracy of rotary reception, classic and wide side by side, over the
// rotary conditions of the wide corpus (dialgen): per condition the
// recordings decoded exactly, the digits right (longest common subsequence
// of dialled and reported), dialled and inserted. Then the false digits on
// signals without dialling (speech-like, music-like, noise, crackle), and
// the throughput of both modes on rotary recordings.
//
//   bench_wide_pulse [--count N] [--seed S]
#include "DialSynth.h"
#include "DigitDetector.h"
#include "SpanDspReceiver.h"
#include "WideCorpus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Samples = std::vector<short>;

// Runs a detector over S; with PulseOnly, digits are reported at once and
// only pulse digits are kept.
std::string Decode(const Samples& S, TReception Reception, bool PulseOnly = false) {
    // A new detector is built on every call, so nothing heard in one recording carries over into
    // the next.
    TDigitDetector D(nullptr);
    D.SetReception(Reception);
    std::string Digits;
    // Position is the count of samples already handed over, and each call returns up to
    // ChunkSamples from there. For example, with 10000 samples and Position 9000, Available is
    // 1000; if ChunkSamples is at least 1000, Length is 1000 and Last is true. Once Position
    // reaches the end, the pointer is held at S.data() + S.size(), Length is 0 and Last is true.
    D.SetDoSupplyBuffer([&](TComponent*, short*& Buffer, int& Length, bool& Last, int Position) {
        const int Available = std::max(0, static_cast<int>(S.size()) - Position);
        Length = std::min(Available, TDigitDetector::ChunkSamples);
        Buffer = const_cast<short*>(S.data()) + std::min<size_t>(Position, S.size());
        Last = Length == Available;
    });
    // Without PulseOnly every reported digit is kept, tone and pulse alike; with it, tone digits
    // are dropped.
    D.SetOnDigitDetected([&](TComponent*, char Digit, unsigned, bool IsDTMF) {
        if (!(PulseOnly && IsDTMF))
            Digits += Digit;
    });
    D.BeginDetect(0, 0, true, !PulseOnly, !PulseOnly);
    // ContinueDetect is called until it returns false, so detection runs to the end inside this
    // call. The digit callback fills Digits along the way.
    while (D.ContinueDetect()) {
    }
    return Digits;
}

// Longest common subsequence kept in two rolling rows: O(|A|·|B|) time and O(|B|) memory. After
// each character of A, Row[J] holds the result for the A prefix read so far against the first J
// characters of B. For example, A "123" and B "1323" give 3.
int CommonSubsequence(const std::string& A, const std::string& B) {
    std::vector<int> Row(B.size() + 1, 0), Next(B.size() + 1, 0);
    for (char X : A) {
        for (size_t J = 0; J < B.size(); ++J)
            Next[J + 1] = X == B[J] ? Row[J] + 1 : std::max(Row[J + 1], Next[J]);
        // After the swap, Next holds the older row. Its entries from 1 up are all rewritten on the
        // next pass, and Next[0] is never written, so it stays 0.
        std::swap(Row, Next);
    }
    return Row[B.size()];
}

// A substituted digit counts twice: it is not right, and it is inserted. For example, dialled
// "123" and got "143" share "13", so Right is 2 and Inserted is 1.
struct Tally {
    int Recordings = 0, Exact = 0, Right = 0, Dialled = 0, Inserted = 0, Doubtful = 0;
    // A '!' (written '?' in a number) is no digit a user can take: it counts
    // as wrong, and is counted on its own too.
    void Add(const std::string& Dialled_, const std::string& Got) {
        ++Recordings;
        // The bool comparison adds 1 only on an exact match.
        Exact += Got == Dialled_;
        int Common = CommonSubsequence(Dialled_, Got);
        Right += Common;
        Dialled += static_cast<int>(Dialled_.size());
        // Common is never larger than Got.size(), so Inserted never falls.
        Inserted += static_cast<int>(Got.size()) - Common;
        Doubtful += static_cast<int>(std::count(Got.begin(), Got.end(), '!'));
    }
};

// A speech-like signal: voiced syllables (a glottal pulse train through
// three formant resonators, pitch gliding), fricatives and plosive bursts,
// pauses between words.
Samples SpeechLike(std::uint32_t Seed, int Seconds) {
    // The synth serves only as a random source through NextUniform; nothing is added to it or
    // rendered.
    dialgen::LineParams Line;
    Line.Seed = Seed;
    dialgen::Synth Dice(Line);
    // U maps NextUniform linearly onto Low..High.
    auto U = [&](double Low, double High) { return Low + (High - Low) * Dice.NextUniform(); };
    std::vector<double> X(static_cast<size_t>(Seconds) * 8000, 0.0);
    size_t At = 0;
    // The whole signal has one level. For example, -20 dB gives an amplitude of 0.1.
    const double Level = std::pow(10.0, U(-30, -10) / 20.0);
    while (At < X.size()) {
        // Kind selects the segment type: below 0.6 voiced, 0.6 to 0.8 fricative, 0.8 to 0.9 a
        // plosive burst, and from 0.9 up a pause in which nothing is written.
        const double Kind = U(0, 1);
        // Segments last 0.04 to 0.3 s, which is 320 to 2400 samples.
        const int Length = static_cast<int>(U(0.04, 0.3) * 8000);
        if (Kind < 0.6) {
            double F[3] = {U(300, 800), U(900, 2300), U(2400, 3200)};
            double State[3][2] = {};
            double Pitch = U(90, 220), Glide = U(-0.3, 0.3), Phase = 0;
            for (int N = 0; N < Length && At + N < X.size(); ++N) {
                // The phase accumulator fires one glottal pulse each time it passes 1. Pitch moves
                // linearly by Glide across the segment, so 100 Hz with Glide 0.2 ends near 120 Hz.
                Phase += (Pitch * (1 + Glide * N / Length)) / 8000.0;
                double Source = 0;
                if (Phase >= 1) {
                    Phase -= 1;
                    Source = 1;
                }
                double Out = 0;
                for (int K = 0; K < 3; ++K) {
                    // Each formant is a two-pole resonator, y = x + C·y1 − R²·y2. The pole radius
                    // R follows from a 90 Hz bandwidth and C places the peak at F[K]. The output
                    // adds the formants weighted 1, 1/2 and 1/3.
                    double R = std::exp(-M_PI * 90.0 / 8000.0);
                    double C = 2 * R * std::cos(2 * M_PI * F[K] / 8000.0);
                    double Y = Source + C * State[K][0] - R * R * State[K][1];
                    State[K][1] = State[K][0];
                    State[K][0] = Y;
                    Out += Y / (K + 1);
                }
                // The half-sine envelope starts and ends the syllable at zero.
                double Envelope = std::sin(M_PI * N / Length);
                X[At + N] += Level * 0.25 * Envelope * Out;
            }
        } else if (Kind < 0.8) {
            double Previous = 0;
            for (int N = 0; N < Length && At + N < X.size(); ++N) {
                double W = U(-1, 1);
                // The first difference of white noise (W − Previous) tilts the spectrum toward
                // high frequencies.
                X[At + N] += Level * 0.3 * (W - Previous) * std::sin(M_PI * N / Length);
                Previous = W;
            }
        } else if (Kind < 0.9) {
            // A burst lasts 40 to 160 samples and decays with a time constant of a third of its
            // length, yet At still advances by the full Length.
            const int Burst = static_cast<int>(U(0.005, 0.02) * 8000);
            for (int N = 0; N < Burst && At + N < X.size(); ++N)
                X[At + N] += Level * U(-1, 1) * std::exp(-N / (Burst / 3.0));
        }
        // Sound segments are followed by a gap of up to 0.15 s. A pause segment advances by Length
        // alone, since the segment itself is the silence.
        At += static_cast<size_t>(Length + (Kind >= 0.9 ? 0 : U(0, 0.15) * 8000));
    }
    Samples S(X.size());
    for (size_t N = 0; N < X.size(); ++N)
        S[N] = static_cast<short>(std::clamp(std::lround(X[N] * 32767), -32768L, 32767L));
    return S;
}

// A music-like signal: notes (harmonic tones with a quick attack) and a
// drum on a beat.
Samples MusicLike(std::uint32_t Seed, int Seconds) {
    dialgen::LineParams Line;
    Line.Seed = Seed;
    dialgen::Synth Dice(Line);
    auto U = [&](double Low, double High) { return Low + (High - Low) * Dice.NextUniform(); };
    std::vector<double> X(static_cast<size_t>(Seconds) * 8000, 0.0);
    const double Level = std::pow(10.0, U(-24, -10) / 20.0);
    // The beat period is in samples: at 120 bpm it is 8000·60/120 = 4000. Every beat starts a drum
    // hit and a note at the same At.
    const int Beat = static_cast<int>(8000 * 60.0 / U(90, 150));
    for (size_t At = 0; At < X.size(); At += static_cast<size_t>(Beat)) {
        // The drum is 800 samples (0.1 s) of noise decaying with a time constant of 240 samples.
        for (int N = 0; N < 800 && At + N < X.size(); ++N)
            X[At + N] += Level * U(-1, 1) * std::exp(-N / 240.0);
        const double F = U(110, 880);
        // A note can outlast the beat (up to 4800 samples against a beat of at least 3200), and
        // overlapping notes add together.
        const int Length = static_cast<int>(U(0.15, 0.6) * 8000);
        for (int N = 0; N < Length && At + N < X.size(); ++N) {
            // The attack rises linearly and is capped at 1, then the note decays with a time
            // constant of half its length.
            double Envelope = std::min(1.0, N / U(40, 240)) * std::exp(-N / (Length / 2.0));
            double V = 0;
            // Four harmonics, each with amplitude 1/H.
            for (int H = 1; H <= 4; ++H)
                V += std::sin(2 * M_PI * F * H * N / 8000.0) / H;
            X[At + N] += Level * 0.5 * Envelope * V;
        }
    }
    Samples S(X.size());
    for (size_t N = 0; N < X.size(); ++N)
        S[N] = static_cast<short>(std::clamp(std::lround(X[N] * 32767), -32768L, 32767L));
    return S;
}

// Line noise alone, and a crackling line (step clicks at random times).
Samples Noise(std::uint32_t Seed, int Seconds, double NoiseDb, double ClicksPerSecond) {
    dialgen::LineParams Line;
    Line.Seed = Seed;
    Line.NoiseDb = NoiseDb;
    Line.LeadMs = 0;
    Line.TrailMs = 0;
    dialgen::Synth S(Line);
    S.AddSilence(Seconds * 1000);
    if (ClicksPerSecond > 0) {
        double At = 0;
        while (true) {
            // The gaps between clicks are exponential with mean 1/ClicksPerSecond, which gives
            // Poisson arrivals; at 2/s the mean gap is 0.5 s.
            At += -std::log(S.NextUniform()) / ClicksPerSecond;
            // Placement stops once a click would start within the last 400 samples (50 ms).
            if (At * 8000 >= S.Length() - 400)
                break;
            // Each click's level is drawn between -6 and -26, with random polarity.
            S.AddClickAt(static_cast<int>(At * 8000), -6 - 20 * S.NextUniform(), 1.5, 120,
                         S.NextUniform() < 0.5 ? 1 : -1);
        }
    }
    auto Raw = S.Render();
    return Samples(Raw.begin(), Raw.end());
}

// The processor time of this thread: the machine may be shared, and the
// comparison of the modes should not depend on what else runs.
double CpuSeconds() {
    timespec T{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    // Seconds and nanoseconds are joined into one double.
    return static_cast<double>(T.tv_sec) + T.tv_nsec * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    int Count = 20;
    std::uint32_t Seed = 1;
    // Arguments are read in name/value pairs. Unknown names are skipped, and a trailing odd
    // argument is ignored.
    for (int I = 1; I + 1 < argc; I += 2) {
        std::string Name = argv[I];
        if (Name == "--count")
            Count = std::max(1, std::atoi(argv[I + 1]));
        else if (Name == "--seed")
            Seed = static_cast<std::uint32_t>(std::strtoul(argv[I + 1], nullptr, 10));
    }

    std::vector<dialgen::WideCondition> Corpus = dialgen::WidePulseConditions(Seed, Count);
    // Order keeps conditions in the order first seen, since the map iterates alphabetically.
    std::vector<std::string> Order;
    std::map<std::string, Tally> Classic, Wide;
    Tally ClassicAll, WideAll;
    double AudioSeconds = 0, ClassicSeconds = 0, WideSeconds = 0, SpanDspSeconds = 0;
    for (const auto& C : Corpus) {
        auto Raw = dialgen::MakeRecording(C.Spec);
        Samples S(Raw.begin(), Raw.end());
        // This test must come before Classic[C.Name] below, which creates the entry, so each name
        // is pushed once.
        if (Classic.find(C.Name) == Classic.end())
            Order.push_back(C.Name);
        // The interval T0..T1 times classic and T1..T2 times wide. SpanDSP is timed from T2, and
        // without the library it returns at once.
        const double T0 = CpuSeconds();
        std::string GotClassic = Decode(S, rcClassic);
        const double T1 = CpuSeconds();
        std::string GotWide = Decode(S, rcWide);
        const double T2 = CpuSeconds();
        SpanDspKeys(S);
        SpanDspSeconds += CpuSeconds() - T2;
        // Audio seconds at 8000 samples per second.
        AudioSeconds += S.size() / 8000.0;
        ClassicSeconds += T1 - T0;
        WideSeconds += T2 - T1;
        Classic[C.Name].Add(C.Spec.Digits, GotClassic);
        Wide[C.Name].Add(C.Spec.Digits, GotWide);
        ClassicAll.Add(C.Spec.Digits, GotClassic);
        WideAll.Add(C.Spec.Digits, GotWide);
        // Setting the variable, whatever its value, prints every recording's result.
        if (std::getenv("WIDE_PULSE_VERBOSE"))
            std::printf("%-10s %-6s classic %-8s wide %s\n", C.Name.c_str(), C.Spec.Digits.c_str(),
                        GotClassic.c_str(), GotWide.c_str());
    }

    std::printf("Rotary reception, %d recordings per condition (seed %u)\n\n", Count, Seed);
    std::printf("'!' counts as wrong; '?' columns: how many '!' were reported\n\n");
    std::printf("| Condition | Exact classic | Exact wide | Right classic | Right wide | Dialled | "
                "Inserted classic | Inserted wide | ? classic | ? wide |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    // The Dialled column comes from A alone; both tallies get the same dialled strings, so it is
    // the same for B.
    auto Row = [](const std::string& Name, const Tally& A, const Tally& B) {
        std::printf("| %s | %d/%d | %d/%d | %d | %d | %d | %d | %d | %d | %d |\n", Name.c_str(),
                    A.Exact, A.Recordings, B.Exact, B.Recordings, A.Right, B.Right, A.Dialled,
                    A.Inserted, B.Inserted, A.Doubtful, B.Doubtful);
    };
    for (const auto& Name : Order)
        Row(Name, Classic[Name], Wide[Name]);
    Row("all", ClassicAll, WideAll);

    // The classic corpus (tone, pulse and mixed recordings on good lines):
    // the wide reception must hear it as well.
    Tally ClassicMixed, WideMixed;
    // These are 10×Count mixed recordings, seeded Seed·100000 + N.
    for (int N = 0; N < 10 * Count; ++N) {
        dialgen::RecordingSpec Spec =
            dialgen::RandomSpec(Seed * 100000 + static_cast<std::uint32_t>(N));
        auto Raw = dialgen::MakeRecording(Spec);
        Samples S(Raw.begin(), Raw.end());
        // PulseOnly stays false here because these recordings contain tone digits too.
        const std::string GotClassic = Decode(S, rcClassic), GotWide = Decode(S, rcWide);
        ClassicMixed.Add(Spec.Digits, GotClassic);
        WideMixed.Add(Spec.Digits, GotWide);
        if (std::getenv("WIDE_PULSE_VERBOSE") && GotClassic != GotWide)
            std::printf("classic corpus %s %s: classic %s wide %s\n", Spec.Kinds.c_str(),
                        Spec.Digits.c_str(), GotClassic.c_str(), GotWide.c_str());
    }
    Row("classic corpus (tone, pulse, mixed)", ClassicMixed, WideMixed);

    std::printf("\nFalse pulse digits on signals without dialling\n\n");
    std::printf("| Signal | Length | Classic | Wide |\n|---|---|---|---|\n");
    // Each signal is Pieces recordings of Seconds each, seeded Seed·1000 + P + 1.
    struct Signal {
        const char* Name;
        int Pieces, Seconds;
        std::function<Samples(std::uint32_t)> Make;
    };
    const std::vector<Signal> Signals = {
        {"speech-like", 10, 60, [](std::uint32_t S) { return SpeechLike(S, 60); }},
        {"music-like", 5, 60, [](std::uint32_t S) { return MusicLike(S, 60); }},
        {"noise -40 dBFS", 1, 60, [](std::uint32_t S) { return Noise(S, 60, -40, 0); }},
        {"noise -20 dBFS", 1, 60, [](std::uint32_t S) { return Noise(S, 60, -20, 0); }},
        {"crackle 2/s", 3, 60, [](std::uint32_t S) { return Noise(S, 60, -60, 2); }},
    };
    for (const auto& G : Signals) {
        int FalseClassic = 0, FalseWide = 0;
        for (int P = 0; P < G.Pieces; ++P) {
            Samples S = G.Make(Seed * 1000 + static_cast<std::uint32_t>(P) + 1);
            // Only pulse digits are kept and nothing was dialled, so every reported digit is
            // false.
            const std::string GotClassic = Decode(S, rcClassic, true);
            const std::string GotWide = Decode(S, rcWide, true);
            FalseClassic += static_cast<int>(GotClassic.size());
            FalseWide += static_cast<int>(GotWide.size());
            if (std::getenv("WIDE_PULSE_VERBOSE"))
                std::printf("%s #%d classic %s wide %s\n", G.Name, P, GotClassic.c_str(),
                            GotWide.c_str());
        }
        // The length in minutes: speech-like is 10·60/60 = 10 min.
        std::printf("| %s | %d min | %d | %d |\n", G.Name, G.Pieces * G.Seconds / 60, FalseClassic,
                    FalseWide);
    }

    // Real-time factor is audio seconds over processor seconds: 600 s decoded in 2 s is 300x.
    std::printf("\nThroughput on the rotary corpus (%.0f s of audio, processor time): classic "
                "%.0fx real time, wide %.0fx real time (wide/classic %.2f)",
                AudioSeconds, AudioSeconds / ClassicSeconds, AudioSeconds / WideSeconds,
                ClassicSeconds / WideSeconds);
    // The macro is tested at run time here, so it must expand to an integer, 0 or 1.
    if (ORVANE_HAVE_SPANDSP)
        std::printf("; SpanDSP dtmf_rx (tone only) %.0fx real time (wide/SpanDSP %.2f)",
                    AudioSeconds / SpanDspSeconds, SpanDspSeconds / WideSeconds);
    std::printf("\n");
    return 0;
}
