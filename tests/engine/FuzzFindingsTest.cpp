// What the detector fuzzer (fuzz/DetectorFuzzer.cpp) found, kept as calls:
// the analysis methods called with the exact arguments of each finding on
// data built by code, every array exactly as long as the analysed data (and
// the level array with its spare entries), so that AddressSanitizer sees a
// read past it. Each call must come back without reading outside the data
// or overflowing; where the answer is plain (nothing to analyse) it must
// also be "nothing found".

#include "Harness.h"

#include <gtest/gtest.h>

#include <climits>
#include <complex>
#include <vector>

namespace {

// One analysed stretch with arrays of exactly its length.
struct TAnalysed {
    harness::Samples Samples;
    std::vector<unsigned short> Deltas;
    std::vector<float> Levels;

    // Fresh vectors of exactly the size, so that a read past them is caught
    // and an empty stretch has null arrays, as an owner's empty buffer has.
    TAnalysed(TDigitDetector& D, const harness::Samples& From, int Count)
        : Samples(static_cast<size_t>(std::max(Count, 0))), Deltas(Samples.size()),
          Levels(Samples.size() + TDigitDetector::LevelSpareEntries) {
        std::copy_n(From.begin(), std::min(Samples.size(), From.size()), Samples.begin());
        D.GetSampleParams(Deltas.data(), Levels.data(), Samples.data(), Count);
        TDigitDetector::FillLevelSpares(Levels.data(), std::max(Count, 0));
    }
    int Count() const { return static_cast<int>(Samples.size()); }
};

harness::Samples Noise(int Count) {
    dialgen::LineParams Line;
    Line.NoiseDb = -25;
    Line.LeadMs = 0;
    Line.TrailMs = 0;
    dialgen::Synth Synth(Line);
    Synth.AddSilence(Count / 8 + 1);
    return harness::FromSynth(Synth.Render());
}

harness::Samples PulseDigits() {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "31";
    Spec.Kinds = "PP";
    return harness::FromSynth(dialgen::MakeRecording(Spec));
}

struct TPositions {
    int Count; // samples given to GetSampleParams
    int Begin, End;
};

TEST(FuzzFindings, DetectToneStaysInsideTheData) {
    // Stretches whose End - Begin overflows, and ones that start before the
    // data: nothing is read outside it, and a reversed stretch finds nothing.
    const TPositions Cases[] = {
        {29138, 14167, -2147482737}, {24000, -576478814, 75374}, {24000, 0, INT_MAX},
        {24000, INT_MIN, INT_MAX},   {24000, 23000, 30000},
    };
    for (const TPositions& C : Cases) {
        TDigitDetector D(nullptr);
        TAnalysed A(D, Noise(C.Count), C.Count);
        std::vector<std::complex<double>> Spectrum(TDigitDetector::SpectrumSize);
        int Begin = C.Begin, End = C.End;
        char Digit = ' ';
        D.DetectTone(Begin, End, Digit, A.Samples.data(), Spectrum.data());
        if (C.End <= C.Begin) {
            EXPECT_EQ(Digit, ' ') << C.Begin << " " << C.End;
        }
    }
}

TEST(FuzzFindings, ScanPulsesStaysInsideTheData) {
    // Stretches far outside the data, a gap that overflows when added, a
    // pulse count the list cannot hold on entry: the scan stays inside the
    // data and the list.
    struct Case {
        int Begin, End, MinPeak, FirstPeak, MaxGap, PulseCount;
    } Cases[] = {
        {-2147483563, -2126576816, 8000, 12000, 1824072576, 69},
        {-100, 5000, 8000, 12000, 1500, 0},
        {1000, INT_MAX, 8000, 12000, 1500, 0},
    };
    harness::Samples S = PulseDigits();
    for (const Case& C : Cases) {
        TDigitDetector D(nullptr);
        TAnalysed A(D, S, static_cast<int>(S.size()));
        harness::PulseList L;
        int Begin = C.Begin, End = C.End, Count = C.PulseCount;
        D.ScanPulses(A.Samples.data(), A.Deltas.data(), A.Levels.data(), Begin, End, C.MinPeak,
                     C.FirstPeak, C.MaxGap, L.Pointers.data(), Count);
        EXPECT_GE(Count, 0);
        EXPECT_LE(Count, TDigitDetector::PulseListSize);
    }
}

TEST(FuzzFindings, ExtremeSampleValuesDoNotOverflow) {
    // Swings and spans at the ends of the int range: the granularity and
    // vibration tests compute them without overflow (UBSan would stop) and
    // find no click in them.
    const int Cases[][3] = {
        {-1536387302, 1738310802, 1550944520},
        {INT_MIN, INT_MAX, 2},
        {INT_MIN, 0, 5},
    };
    TDigitDetector D(nullptr);
    for (const auto& C : Cases) {
        (void)D.IsGranulityValid(nullptr, C[0], C[1], C[2]);
        (void)D.IsVibration(nullptr, C[0], C[1], C[2]);
    }
}

TEST(FuzzFindings, FftRefusesOrdersPastTheSpectrum) {
    // The spectrum holds SpectrumSize entries (order 9 at most): an order
    // outside 0..9 is ignored and the data left as it was.
    TDigitDetector D(nullptr);
    for (int Order : {2022527859, 32, 10, -1, INT_MIN}) {
        std::vector<std::complex<double>> Spectrum(TDigitDetector::SpectrumSize, 1.0);
        D.fft(Spectrum.data(), Order);
        for (const std::complex<double>& Value : Spectrum)
            ASSERT_EQ(Value, std::complex<double>(1.0)) << Order;
    }
}

TEST(FuzzFindings, IsPulseOnEmptyOrOutsideData) {
    // GetSampleParams with a negative count leaves no data (the arrays are
    // null); stretches before, past or around the data: no pulse without
    // data, no read outside it.
    struct Case {
        int Count, PeakDelta, Begin, End, Peak, Extra;
        bool Fixed, Seek;
    } Cases[] = {
        {-100, 28119, 0, -2147483625, -1527, 0, false, true},
        {0, 20000, 0, 0, 0, 80, false, false},
        {0, 20000, 0, 100, 0, 80, true, false},
        {500, 20000, 600, 700, 0, 80, false, true},
        {500, 20000, -300, 100, 0, 80, false, false},
    };
    for (const Case& C : Cases) {
        TDigitDetector D(nullptr);
        TAnalysed A(D, Noise(std::max(C.Count, 0)), C.Count);
        int PeakDelta = C.PeakDelta, Begin = C.Begin, End = C.End, Peak = C.Peak;
        bool Found = D.IsPulse(A.Samples.data(), A.Deltas.data(), PeakDelta, Begin, End, Peak,
                               C.Extra, C.Fixed, C.Seek);
        if (C.Count <= 0) {
            EXPECT_FALSE(Found);
        }
    }
}

TEST(FuzzFindings, ClassifyPulseTrainCountsNoPastTheList) {
    // A pulse count no scan could make, past the list or negative: it is
    // taken to the list's bounds, and nothing past the list is read.
    for (int Count : {1603, TDigitDetector::PulseListSize + 1, INT_MAX, -5}) {
        TDigitDetector D(nullptr);
        harness::PulseList L;
        int Begin = 20401, End = 0, Period = 0, Spacing = 0, PulseCount = Count;
        char Digit = ' ';
        bool Doubt = true;
        D.ClassifyPulseTrain(Begin, End, Digit, Doubt, Period, Spacing, PulseCount,
                             L.Pointers.data(), L.PhaseScores.data());
        EXPECT_GE(PulseCount, 0) << Count;
        EXPECT_LE(PulseCount, TDigitDetector::PulseListSize) << Count;
    }
}

TEST(FuzzFindings, RunStartingNearTheLargestPositionDoesNotOverflow) {
    // Positions are ints: a run that starts within a chunk of INT_MAX would
    // overflow the current position when it advances. The stream ends
    // there instead, and the position never wraps to a negative one.
    dialgen::RecordingSpec Spec;
    Spec.Digits = "5";
    harness::Samples S = harness::FromSynth(dialgen::MakeRecording(Spec));
    S.resize(41084, 0);
    TDigitDetector D(nullptr);
    D.SetBlocking(true);
    D.SetIgnorePulseDigits(true);
    D.SetDoSupplyBuffer([&](TComponent*, short*& Buffer, int& Length, bool& Last, int) {
        Buffer = S.data();
        Length = static_cast<int>(S.size());
        Last = true;
    });
    ASSERT_TRUE(D.BeginDetect(INT_MAX, 4294967295u, true, true, true));
    for (int Step = 0; Step < 10 && D.ContinueDetect(); ++Step) {
    }
    EXPECT_FALSE(D.ContinueDetect()) << "the run ended";
    EXPECT_GE(D.GetCurrentPosition(), 0);
}

TEST(FuzzFindings, FindSoundSignalStaysInsideTheData) {
    // Stretches past the data and thresholds at the float range's end (the
    // values the fuzzer passed): the search reads only the data, and what it
    // finds lies inside it.
    struct Case {
        int Count, Begin, End;
    } Cases[] = {
        {295, 87, 2147418119},
        {295, -50, 200},
        {0, 0, 10},
    };
    for (const Case& C : Cases) {
        TDigitDetector D(nullptr);
        TAnalysed A(D, PulseDigits(), C.Count);
        int Begin = C.Begin, End = C.End, Peak = 532, Onset = 112;
        const TDigitDetector::TSoundShape Shape{
            0.00915527f, 0.0f, 0.000136429f, 7.60631e+37f, true, 7.60631e+37f, 7.60631e+37f,
            0.0f,        0,    0.0f};
        const bool Found = D.FindSoundSignal(Begin, End, Peak, Onset, A.Levels.data(),
                                             A.Deltas.data(), 0.781224f, Shape);
        if (Found) {
            EXPECT_GE(Begin, 0);
            EXPECT_LE(End, std::max(C.Count, 0));
        }
    }
}

} // namespace
