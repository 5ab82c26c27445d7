// The engine's vector paths against its plain scalar ones (VectorPaths.h).
// What the wide receivers measure must be the same bits: every tone block's
// Goertzel outputs in groups of any size, and the pulse front end's
// envelope, floor, filtered line and onset marks at every position, fed in
// chunks that overlap and cut the stream anywhere. Whole blocking runs,
// classic and wide, over dialgen's wide-reception corpus and over random
// lines must report the same digits at the same steps with the same spans
// and evidence, to the bit, and ask for the same positions. (The classic
// transform's spectra are held to the same expected output on both paths by
// EngineDifferential.)
#include "Harness.h"
#include "VectorPaths.h"
#include "WideCorpus.h"
#include "WidePulseAnalysis.h"
#include "WideToneRecognition.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using harness::Samples;

struct TRunCase {
    TReception Reception;
    bool IgnorePulse;
    harness::Supply How;
};

harness::Run Decode(const Samples& S, const TRunCase& Case, bool Scalar) {
    // The receivers take the setting when the detector builds them.
    Digitdetector::SetScalarPaths(Scalar);
    TDigitDetector D(nullptr);
    Digitdetector::SetScalarPaths(false);
    D.SetReception(Case.Reception);
    D.SetIgnorePulseDigits(Case.IgnorePulse);
    return harness::RunBlocking(D, S, Case.How);
}

std::uint64_t Bits(double Value) {
    std::uint64_t B;
    std::memcpy(&B, &Value, sizeof B);
    return B;
}

void ExpectSameRun(const Samples& S, const TRunCase& Case, const std::string& Name) {
    const harness::Run Vector = Decode(S, Case, false);
    const harness::Run Scalar = Decode(S, Case, true);
    SCOPED_TRACE(Name + (Case.Reception == rcWide ? " wide" : " classic") +
                 (Case.IgnorePulse ? " tones only" : ""));
    ASSERT_EQ(Vector.Digits.size(), Scalar.Digits.size())
        << harness::DigitsOf(Vector.Digits) << " against " << harness::DigitsOf(Scalar.Digits);
    for (size_t I = 0; I < Vector.Digits.size(); ++I) {
        const harness::Reported &V = Vector.Digits[I], &P = Scalar.Digits[I];
        EXPECT_EQ(V.Digit, P.Digit) << "digit " << I;
        EXPECT_EQ(V.Ticks, P.Ticks) << "digit " << I;
        EXPECT_EQ(V.IsDTMF, P.IsDTMF) << "digit " << I;
        EXPECT_EQ(V.StepPosition, P.StepPosition) << "digit " << I;
        EXPECT_EQ(V.BeginPosition, P.BeginPosition) << "digit " << I;
        EXPECT_EQ(V.EndPosition, P.EndPosition) << "digit " << I;
        EXPECT_EQ(Bits(V.Evidence), Bits(P.Evidence)) << "digit " << I;
    }
    EXPECT_EQ(Vector.AskedPositions, Scalar.AskedPositions);
    EXPECT_EQ(Vector.FinalPosition, Scalar.FinalPosition);
    EXPECT_EQ(Vector.EndEvents, Scalar.EndEvents);
    EXPECT_EQ(Vector.Steps, Scalar.Steps);
}

// How each recording is run: both receptions, the programs' 80000-sample
// buffers and random lengths that cut the stream at any sample.
std::vector<TRunCase> RunCases(std::uint32_t Seed) {
    harness::Supply Programs;
    harness::Supply Random{harness::Supply::Random, 7001, 40000, Seed};
    return {{rcWide, false, Programs},
            {rcWide, false, Random},
            {rcWide, true, Random},
            {rcClassic, false, Random}};
}

// Lines no generator of dialling would make: noise at any level, lone
// clicks in silence, a clipped square, bursts of tone, and digital silence,
// with and without a recording's dialling added.
Samples RandomLine(std::mt19937& Rng) {
    const int Length = 8000 + static_cast<int>(Rng() % 120000);
    Samples S(static_cast<size_t>(Length), 0);
    const int Kind = static_cast<int>(Rng() % 5);
    const int Level = 1 << (Rng() % 15);
    for (int I = 0; I < Length; ++I) {
        long V = 0;
        switch (Kind) {
        case 0:
            V = static_cast<long>(Rng() % (2 * Level + 1)) - Level;
            break;
        case 1:
            V = Rng() % 300 == 0 ? static_cast<long>(Rng() % 65536) - 32768 : 0;
            break;
        case 2:
            V = (I / (1 + Level % 97)) % 2 ? 32767 : -32768;
            break;
        case 3:
            V = (I / 800) % 3 == 0
                    ? std::lround(Level * (std::sin(I * 0.547) + std::sin(I * 1.063)))
                    : 0;
            break;
        default:
            V = 0;
        }
        S[I] = static_cast<short>(std::clamp(V, -32768L, 32767L));
    }
    if (Rng() % 2) {
        const Samples Dialled = harness::FromSynth(
            dialgen::MakeRecording(dialgen::RandomSpec(static_cast<std::uint32_t>(Rng()))));
        for (size_t I = 0; I < S.size() && I < Dialled.size(); ++I)
            S[I] = static_cast<short>(std::clamp(S[I] + Dialled[I], -32768, 32767));
    }
    return S;
}

// A receiver built on the scalar or on the vector paths.
template <class TReceiver> std::unique_ptr<TReceiver> Receiver(bool Scalar) {
    Digitdetector::SetScalarPaths(Scalar);
    auto Made = std::make_unique<TReceiver>();
    Digitdetector::SetScalarPaths(false);
    return Made;
}

TEST(VectorPaths, ToneBlocksToTheBit) {
    constexpr int N = TWideToneReceiver::BlockSamples, Floats = 3 * TWideToneReceiver::ToneCount;
    auto Vector = Receiver<TWideToneReceiver>(false);
    auto Scalar = Receiver<TWideToneReceiver>(true);
    std::mt19937 Rng(7);
    for (int Case = 0; Case < 60; ++Case) {
        const int Count = 1 + Case % 20;
        Samples S = RandomLine(Rng);
        S.resize(static_cast<size_t>(Count * N + Case));
        const short* At = S.data() + Case; // any alignment
        std::vector<float> V(static_cast<size_t>(Count * Floats)), P(V.size());
        Vector->MeasureBlocks(At, Count, V.data());
        Scalar->MeasureBlocks(At, Count, P.data());
        EXPECT_EQ(0, std::memcmp(V.data(), P.data(), V.size() * sizeof(float)))
            << "case " << Case << ", " << Count << " blocks";
    }
}

TEST(VectorPaths, PulseFrontEndToTheBit) {
    auto Vector = Receiver<TWidePulseReceiver>(false);
    auto Scalar = Receiver<TWidePulseReceiver>(true);
    std::mt19937 Rng(11);
    for (int Line = 0; Line < 16; ++Line) {
        Samples S = RandomLine(Rng);
        S.resize(std::min<size_t>(S.size(), TWidePulseReceiver::HistorySize - 1));
        const int Length = static_cast<int>(S.size());
        Vector->Reset();
        Scalar->Reset();
        // Chunks as the driver hands them out: each starts at or before the
        // end of the last (samples kept back), anywhere.
        int Fed = 0;
        for (int Start = 0; Fed < Length;) {
            const int Chunk = std::min(Length - Start, 1 + static_cast<int>(Rng() % 30000));
            Vector->Feed(S.data() + Start, Start, Chunk);
            Scalar->Feed(S.data() + Start, Start, Chunk);
            for (int P = Fed; P < Start + Chunk; ++P) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(Vector->Envelope(P)),
                          std::bit_cast<std::uint32_t>(Scalar->Envelope(P)))
                    << "line " << Line << " position " << P;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(Vector->Floor(P)),
                          std::bit_cast<std::uint32_t>(Scalar->Floor(P)))
                    << "line " << Line << " position " << P;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(Vector->Filtered(P)),
                          std::bit_cast<std::uint32_t>(Scalar->Filtered(P)))
                    << "line " << Line << " position " << P;
                ASSERT_EQ(Vector->IsOverOnset(P), Scalar->IsOverOnset(P))
                    << "line " << Line << " position " << P;
            }
            Fed = std::max(Fed, Start + Chunk);
            Start = std::max(0, Fed - static_cast<int>(Rng() % 20000));
        }
    }
}

TEST(VectorPaths, WideCorpus) {
    const std::vector<dialgen::WideCondition> Corpus = dialgen::WideConditions(71, 1);
    ASSERT_FALSE(Corpus.empty());
    std::uint32_t Seed = 1;
    for (const dialgen::WideCondition& Condition : Corpus) {
        const Samples S = harness::FromSynth(dialgen::MakeRecording(Condition.Spec));
        for (const TRunCase& Case : RunCases(Seed++))
            ExpectSameRun(S, Case, Condition.Group + " " + Condition.Name);
    }
}

TEST(VectorPaths, RandomLines) {
    std::mt19937 Rng(20261213);
    for (int N = 0; N < 24; ++N) {
        const Samples S = RandomLine(Rng);
        for (const TRunCase& Case : RunCases(static_cast<std::uint32_t>(Rng())))
            ExpectSameRun(S, Case, "random line " + std::to_string(N));
    }
}

} // namespace
