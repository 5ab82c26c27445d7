// The public analysis methods called as a careless caller might: stretches
// that are empty, reversed, before or past the analysed data, extreme
// integers, pulse lists that no scan could make. Each call must stay within
// the arrays (run under AddressSanitizer and UBSan) and give a result of the
// documented kinds.
#include "Harness.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using harness::Samples;

constexpr int Big = INT_MAX, Small = INT_MIN;

// A detector whose last analysed data is a short pulse train of Length
// samples, with arrays exactly as long as the contract asks.
struct Analysed {
    TDigitDetector D{nullptr};
    Samples S;
    std::vector<unsigned short> Deltas;
    std::vector<float> Levels;
    harness::PulseList List;
    std::vector<std::complex<double>> Spectrum =
        std::vector<std::complex<double>>(TDigitDetector::SpectrumSize);
    int N;

    explicit Analysed(int Length) : N(Length) {
        dialgen::RecordingSpec Spec;
        Spec.Digits = "3";
        Spec.Kinds = "P";
        Spec.Line.LeadMs = 100;
        Samples Full = harness::FromSynth(dialgen::MakeRecording(Spec));
        S.assign(Full.begin(), Full.begin() + std::min<size_t>(Full.size(), Length));
        S.resize(Length);
        Deltas.resize(Length);
        Levels.resize(Length + TDigitDetector::LevelSpareEntries);
        D.GetSampleParams(Deltas.data(), Levels.data(), S.data(), Length);
        TDigitDetector::FillLevelSpares(Levels.data(), Length);
    }
    short* Sp() { return S.empty() ? nullptr : S.data(); }
};

const std::vector<std::pair<int, int>>& Stretches(int N) {
    static std::vector<std::pair<int, int>> Table;
    Table = {{N, N},       {N - 1, N + 50}, {N + 10, N + 20},   {-100, 50},
             {50, -100},   {-5000, -10},    {0, N * 4},         {Small, Big},
             {Big, Small}, {Big - 5, Big},  {Small, Small + 5}, {N / 2, N / 2 - 1}};
    return Table;
}

TEST(AnalysisEdges, StretchesOutsideTheDataStayInside) {
    for (int Length : {0, 1, 40, 41, 2000, 24000}) {
        Analysed A(Length);
        for (auto [B0, E0] : Stretches(Length)) {
            std::string Case =
                std::to_string(Length) + ": " + std::to_string(B0) + ".." + std::to_string(E0);

            int B = B0, E = E0, Peak = 0, Onset = 0;
            A.D.FindSoundSignal(B, E, Peak, Onset, A.Levels.data(), A.Deltas.data(), 1.5f,
                                {3, 12, 0.5f, 0.25f, true, 500, 0.1f, 0.1f, 40, 10000});
            EXPECT_TRUE(B >= 0 && B <= Length) << Case;

            for (bool Fixed : {false, true})
                for (bool Seek : {false, true})
                    for (int Extra : {0, 80, Big, Small}) {
                        int PB = B0, PE = E0, PD = 8000, PP = 0;
                        A.D.IsPulse(A.Sp(), A.Deltas.data(), PD, PB, PE, PP, Extra, Fixed, Seek);
                    }

            B = B0;
            E = E0;
            int Count = -1;
            A.D.ScanPulses(A.Sp(), A.Deltas.data(), A.Levels.data(), B, E, 8000, 12000, 1500,
                           A.List.Pointers.data(), Count);
            EXPECT_TRUE(Count >= 0 && Count <= TDigitDetector::PulseListSize) << Case;

            B = B0;
            E = E0;
            char Digit = '?';
            bool Doubt = true;
            int Period = 0, Pair = 0;
            A.D.DetectPulseDigit(B, E, Digit, Doubt, Period, Pair, Count, A.Sp(), A.Deltas.data(),
                                 A.Levels.data(), A.List.Pointers.data(),
                                 A.List.PhaseScores.data());
            EXPECT_NE(std::string("0123456789!-+ ").find(Digit), std::string::npos) << Case;

            // DetectTone knows no analysed length: its stretch must lie in the
            // buffer, but nothing before the buffer is ever read.
            B = std::min(B0, Length);
            E = std::min(E0, Length);
            Digit = '?';
            A.D.DetectTone(B, E, Digit, A.Sp(), A.Spectrum.data());
        }
    }
}

TEST(AnalysisEdges, PulseListsNoScanCouldMake) {
    Analysed A(2000);
    auto Classify = [&](int Count) {
        int B = 0, E = 0, Period = 0, Pair = 0;
        char Digit = '?';
        bool Doubt = false;
        A.D.ClassifyPulseTrain(B, E, Digit, Doubt, Period, Pair, Count, A.List.Pointers.data(),
                               A.List.PhaseScores.data());
        EXPECT_TRUE(Count >= 0 && Count <= TDigitDetector::PulseListSize);
        return Digit;
    };
    // A regular ten-pulse train to start from: a real '0'.
    auto Train = [&] {
        A.List.Count = 0;
        for (int K = 0; K < 10; ++K)
            A.List.Add(1000 + 800 * K, 1000 + 800 * K + 480);
    };
    Train();
    EXPECT_EQ(Classify(10), '0');

    for (int Count : {-1, Small, 101, Big}) {
        Train();
        char Digit = Classify(Count);
        EXPECT_NE(std::string("0123456789!- ").find(Digit), std::string::npos) << Count;
    }

    struct Spoil {
        const char* What;
        void (*Apply)(TPulse&);
    };
    const Spoil Spoils[] = {
        {"negative peak", [](TPulse& P) { P.Peak = -700; }},
        {"peak at INT_MIN", [](TPulse& P) { P.Peak = Small; }},
        {"peak at INT_MAX", [](TPulse& P) { P.Peak = Big; }},
        {"huge delta", [](TPulse& P) { P.PeakDelta = Big; }},
        {"NaN level", [](TPulse& P) { P.MeanLevel = std::numeric_limits<float>::quiet_NaN(); }},
        {"huge level", [](TPulse& P) { P.MeanLevel = 3e38f; }},
        {"minor at INT_MIN", [](TPulse& P) { P.MinorPosition = Small; }},
    };
    for (const Spoil& Sp : Spoils)
        for (int Which : {0, 4, 9}) {
            Train();
            Sp.Apply(A.List.Store[Which]);
            EXPECT_EQ(Classify(10), '-') << Sp.What << " at " << Which;
        }

    // Every peak the same and peaks out of order: no division by a zero span.
    Train();
    for (int K = 0; K < 10; ++K)
        A.List.Store[K].Peak = 5000;
    Classify(10);
    Train();
    std::swap(A.List.Store[2].Peak, A.List.Store[7].Peak);
    Classify(10);
}

TEST(AnalysisEdges, FftOrderOutsideTheTransformLeavesDataAlone) {
    std::vector<std::complex<double>> Data(TDigitDetector::SpectrumSize, {1.0, 2.0});
    TDigitDetector D(nullptr);
    for (int Order : {-1, Small, 10, 31, Big}) {
        D.fft(Data.data(), Order);
        for (const auto& X : Data)
            ASSERT_EQ(X, std::complex<double>(1.0, 2.0)) << Order;
    }
}

TEST(AnalysisEdges, SampleParamsOnNothing) {
    TDigitDetector D(nullptr);
    D.GetSampleParams(nullptr, nullptr, nullptr, 0);
    D.GetSampleParams(nullptr, nullptr, nullptr, -5);
    int B = 0, E = 0, PD = 8000, PP = 0;
    // The empty stretch at the end of empty data: no read at all.
    EXPECT_FALSE(D.IsPulse(nullptr, nullptr, PD, B, E, PP, 80, false, false));
    EXPECT_FALSE(D.IsPulse(nullptr, nullptr, PD, B, E, PP, 80, true, false));
}

} // namespace
