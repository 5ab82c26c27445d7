// Digit detail measured on dialgen recordings whose levels, twist and timing
// are known, and the national pulse codes on the same trains.
#include "DigitDetail.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using DigitDetail::AnalysisBlock;
using DigitDetail::MeasureDigit;
using DigitDetail::TDigitDetail;

// Bundles the rendered samples, the generator's own digit events and the digits the detector
// reported. Tests pair Events and Digits by index, so they first assert that the reported digits
// match the spec.
struct TDecoded {
    harness::Samples Samples;
    std::vector<dialgen::DigitEvent> Events;
    std::vector<harness::Reported> Digits;
};

// A fresh detector is built for each call, so no state from an earlier recording affects this one.
// MakeRecording fills Events through the pointer while rendering.
TDecoded Decode(const dialgen::RecordingSpec& Spec, TPulseCode Code = pcStandard) {
    TDecoded R;
    R.Samples = harness::FromSynth(dialgen::MakeRecording(Spec, &R.Events));
    TDigitDetector D(nullptr);
    D.SetPulseCode(Code);
    R.Digits = harness::RunBlocking(D, R.Samples).Digits;
    return R;
}

// Measures the I-th reported digit over the whole sample buffer, using the detector's begin and
// end positions as the span. There is no bounds check, so callers must assert the digit count
// before calling.
TDigitDetail Measure(const TDecoded& R, size_t I, TPulseCode Code = pcStandard) {
    const harness::Reported& Digit = R.Digits[I];
    return MeasureDigit(R.Samples.data(), static_cast<int>(R.Samples.size()), Digit.BeginPosition,
                        Digit.EndPosition, Digit.Digit, Digit.IsDTMF, Code);
}

// LowDb and HighDb are the two tone levels. DeviationPercent shifts both frequencies by the same
// fraction, and NoiseDb sets the line noise level.
struct TToneCase {
    char Key;
    double LowDb, HighDb;
    int ToneMs;
    double DeviationPercent;
    double NoiseDb;
};

class ToneDetail : public ::testing::TestWithParam<TToneCase> {};

TEST_P(ToneDetail, LevelsTwistFrequenciesAndSpan) {
    const TToneCase& C = GetParam();
    dialgen::RecordingSpec Spec;
    Spec.Digits = std::string(1, C.Key);
    Spec.Kinds = "T";
    Spec.Tone.LowLevelDb = C.LowDb;
    Spec.Tone.HighLevelDb = C.HighDb;
    Spec.Tone.ToneMs = C.ToneMs;
    Spec.Tone.DeviationPercent = C.DeviationPercent;
    Spec.Line.NoiseDb = C.NoiseDb;
    TDecoded R = Decode(Spec);
    // Guards Measure's index: if the key was not decoded there is no reported digit 0 to measure.
    ASSERT_EQ(harness::DigitsOf(R.Digits), Spec.Digits);
    TDigitDetail D = Measure(R, 0);
    ASSERT_TRUE(D.Measured);
    EXPECT_TRUE(D.IsTone);
    EXPECT_NEAR(D.LowDbfs, C.LowDb, 1.0);
    EXPECT_NEAR(D.HighDbfs, C.HighDb, 1.0);
    // Twist is the high level minus the low level. For the '1' case that is -9 - (-6) = -3 dB.
    EXPECT_NEAR(D.TwistDb, C.HighDb - C.LowDb, 1.0);
    double Low, High;
    ASSERT_TRUE(DigitDetail::KeyFrequencies(C.Key, Low, High));
    // For the '#' case, Scale = 1 + (-1.5 / 100) = 0.985, so each nominal frequency is expected
    // 1.5% low, within 2 Hz.
    const double Scale = 1 + C.DeviationPercent / 100;
    EXPECT_NEAR(D.LowHz, Low * Scale, 2.0);
    EXPECT_NEAR(D.HighHz, High * Scale, 2.0);
    // The measured edges may move off the generator's edges by up to one AnalysisBlock.
    EXPECT_NEAR(D.StartSample, R.Events[0].BeginSample, AnalysisBlock);
    EXPECT_NEAR(D.EndSample, R.Events[0].EndSample, AnalysisBlock);
    // The expectation implies 8 samples per millisecond: sample 800 gives 100 ms.
    EXPECT_DOUBLE_EQ(D.StartMs, D.StartSample / 8.0);
    // White noise of NoiseDb RMS against two sines: the expected ratio.
    const double Signal = (std::pow(10, C.LowDb / 10) + std::pow(10, C.HighDb / 10)) / 2;
    // For the '5' case, Signal = (0.1 + 0.1585) / 2 ≈ 0.129, which is about -8.9 dB. Against -60
    // dB of noise, the expected SNR is about 51.1 dB, ±3.
    EXPECT_NEAR(D.SnrDb, 10 * std::log10(Signal) - C.NoiseDb, 3.0);
    EXPECT_GE(D.Confidence, 0.0);
    EXPECT_LE(D.Confidence, 1.0);
}

// The cases cover positive, negative and zero twist, deviations of zero, +1% and -1.5%, and noise
// from -60 to -45 dB.
INSTANTIATE_TEST_SUITE_P(Keys, ToneDetail,
                         ::testing::Values(TToneCase{'5', -10, -8, 100, 0, -60},
                                           TToneCase{'1', -6, -9, 150, 1.0, -50},
                                           TToneCase{'#', -14, -10, 80, -1.5, -55},
                                           TToneCase{'0', -12, -12, 200, 0, -45}));

TEST(ToneDetail, ConfidenceFollowsTheMarginOverTheFloor) {
    double Confidence[2];
    // Both tones share one level. -6 and -15 sit 11 and 2 dB above the -17 dBFS floor named below,
    // so confidence should cap at 1.0 for the first and fall near 0.2 for the second.
    const double Levels[2] = {-6, -15};
    for (int I = 0; I < 2; ++I) {
        dialgen::RecordingSpec Spec;
        Spec.Digits = "8";
        Spec.Kinds = "T";
        Spec.Tone.LowLevelDb = Spec.Tone.HighLevelDb = Levels[I];
        TDecoded R = Decode(Spec);
        ASSERT_EQ(harness::DigitsOf(R.Digits), "8");
        Confidence[I] = Measure(R, 0).Confidence;
    }
    EXPECT_DOUBLE_EQ(Confidence[0], 1.0); // 11 dB over -17 dBFS
    EXPECT_NEAR(Confidence[1], 0.2, 0.1); // 2 dB over it
}

// A digit is measured against the thresholds of the reception that found
// it: clean digits that only wide reception hears score well there, and a
// one-pulse digit that rests on weak evidence scores low.
TEST(WideDetail, ConfidenceIsMeasuredAgainstTheReceptionThatFoundIt) {
    // ToneDb is the low tone level; the high tone is set 2 dB above it. ClickDb is the pulse click
    // level.
    struct Case {
        const char* Digits;
        const char* Kinds;
        double ToneDb, ClickDb;
    };
    // The tones at -30 and -45 dB and the clicks at -20 and -35 dB are digits the wide reception
    // must decode in full; the classic measurement below must score each of them 0.
    for (const Case& C : {Case{"1234567890", "T", -30, -6}, Case{"4D#", "T", -45, -6},
                          Case{"4817", "P", -10, -20}, Case{"2345", "P", -10, -35}}) {
        dialgen::RecordingSpec Spec;
        Spec.Digits = C.Digits;
        Spec.Kinds = C.Kinds;
        Spec.Tone.LowLevelDb = C.ToneDb;
        Spec.Tone.HighLevelDb = C.ToneDb + 2;
        Spec.Pulse.ClickLevelDb = C.ClickDb;
        // The noise is kept at -80 dB so that only the signal levels separate the two receptions.
        Spec.Line.NoiseDb = -80;
        TDecoded R;
        R.Samples = harness::FromSynth(dialgen::MakeRecording(Spec));
        TDigitDetector D(nullptr);
        D.SetReception(rcWide);
        R.Digits = harness::RunBlocking(D, R.Samples).Digits;
        ASSERT_EQ(harness::DigitsOf(R.Digits), C.Digits);
        for (const harness::Reported& Digit : R.Digits) {
            // Re-measures the same reported digit against a chosen reception, passing the
            // detector's own Evidence for it.
            auto At = [&](TReception Reception) {
                return MeasureDigit(R.Samples.data(), static_cast<int>(R.Samples.size()),
                                    Digit.BeginPosition, Digit.EndPosition, Digit.Digit,
                                    Digit.IsDTMF, pcStandard, Reception, Digit.Evidence)
                    .Confidence;
            };
            EXPECT_GE(At(rcWide), 0.5) << C.Digits << " " << Digit.Digit;
            // This is an exact 0.0, not merely a low score.
            EXPECT_EQ(At(rcClassic), 0.0) << C.Digits << " " << Digit.Digit;
        }
    }
    // A single one-pulse digit. Per the comment above the test, it rests on weak evidence, so even
    // under the wide reception it must score no more than 0.31.
    dialgen::RecordingSpec Lone;
    Lone.Digits = "1";
    Lone.Kinds = "P";
    TDecoded R;
    R.Samples = harness::FromSynth(dialgen::MakeRecording(Lone));
    TDigitDetector D(nullptr);
    D.SetReception(rcWide);
    R.Digits = harness::RunBlocking(D, R.Samples).Digits;
    ASSERT_EQ(harness::DigitsOf(R.Digits), "1");
    const harness::Reported& One = R.Digits[0];
    EXPECT_LE(MeasureDigit(R.Samples.data(), static_cast<int>(R.Samples.size()), One.BeginPosition,
                           One.EndPosition, '1', false, pcStandard, rcWide, One.Evidence)
                  .Confidence,
              0.31);
}

// BreakPercent is the share of each pulse period spent in break; 60 is expected as a BreakRatio of
// 0.60 ±0.03.
struct TPulseCase {
    char Digit;
    double Rate, BreakPercent, ClickDb;
    double NoiseDb;
};

class PulseDetail : public ::testing::TestWithParam<TPulseCase> {};

TEST_P(PulseDetail, CountRateBreakRatioClickLevelAndSpan) {
    const TPulseCase& C = GetParam();
    dialgen::RecordingSpec Spec;
    Spec.Digits = std::string("5") + C.Digit; // a convincing digit first
    Spec.Kinds = "PP";
    Spec.Pulse.PulsesPerSecond = C.Rate;
    Spec.Pulse.BreakPercent = C.BreakPercent;
    Spec.Pulse.ClickLevelDb = C.ClickDb;
    Spec.Line.NoiseDb = C.NoiseDb;
    TDecoded R = Decode(Spec);
    ASSERT_EQ(harness::DigitsOf(R.Digits), Spec.Digits);
    // Index 1 is C.Digit. The leading 5 only sets up the train and is not measured.
    TDigitDetail D = Measure(R, 1);
    ASSERT_TRUE(D.Measured);
    EXPECT_FALSE(D.IsTone);
    // Under pcStandard, '0' stands for ten pulses and any other digit for its own value.
    const int Pulses = C.Digit == '0' ? 10 : C.Digit - '0';
    EXPECT_EQ(D.PulseCount, Pulses);
    // One break click is recorded per pulse, so the list length equals the count.
    EXPECT_EQ(static_cast<int>(D.BreakClicks.size()), Pulses);
    EXPECT_NEAR(D.PulsesPerSecond, C.Rate, 0.2);
    EXPECT_NEAR(D.BreakRatio, C.BreakPercent / 100, 0.03);
    EXPECT_NEAR(D.ClickDbfs, C.ClickDb, 1.0);
    EXPECT_NEAR(D.StartSample, R.Events[1].BeginSample, AnalysisBlock);
    EXPECT_NEAR(D.EndSample, R.Events[1].EndSample, AnalysisBlock);
    EXPECT_GT(D.Confidence, 0.0);
    EXPECT_LE(D.Confidence, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Trains, PulseDetail,
                         ::testing::Values(TPulseCase{'4', 10.0, 60, -6, -70},
                                           TPulseCase{'7', 9.3, 66, -3, -60},
                                           TPulseCase{'0', 11.0, 55, -5, -65},
                                           TPulseCase{'2', 10.5, 62, -2, -70}));

// Silence holds no clicks, so nothing is measured. The detector's span 1000..3000 comes back
// unchanged, with zero confidence.
TEST(PulseDetail, ASpanWithoutClicksKeepsTheDetectorsSpan) {
    harness::Samples Quiet = harness::Silence(8000);
    TDigitDetail D = MeasureDigit(Quiet.data(), 8000, 1000, 3000, '3', false);
    EXPECT_FALSE(D.Measured);
    EXPECT_EQ(D.StartSample, 1000);
    EXPECT_EQ(D.EndSample, 3000);
    EXPECT_EQ(D.Confidence, 0.0);
    // Spans outside the samples, and no samples at all, are cut to them.
    D = MeasureDigit(Quiet.data(), 8000, -50, 90000, '5', true);
    EXPECT_EQ(D.StartSample, 0);
    EXPECT_EQ(D.EndSample, 8000);
    // A null buffer of length zero must still return Measured false without reading.
    D = MeasureDigit(nullptr, 0, 10, 20, '5', true);
    EXPECT_FALSE(D.Measured);
}

// The same trains read under each country's code.
TEST(PulseCode, TheSameTrainsGiveEachCountrysDigits) {
    struct TCase {
        TPulseCode Code;
        const char* Expected;
    };
    dialgen::RecordingSpec Spec;
    Spec.Digits = "5190"; // 5, 1, 9 and 10 pulses
    Spec.Kinds = "PPPP";
    // Sweden maps N pulses to N - 1, so 5,1,9,10 become "4089". New Zealand maps N to 10 - N, so
    // 5,1,9,10 become "5910", with 10 giving '0'.
    for (const TCase& C :
         {TCase{pcStandard, "5190"}, TCase{pcSweden, "4089"}, TCase{pcNewZealand, "5910"}}) {
        TDecoded R = Decode(Spec, C.Code);
        EXPECT_EQ(harness::DigitsOf(R.Digits), C.Expected) << C.Code;
        // PulseCount is the raw count and does not depend on the code, so it stays 5, 1, 9 and 10
        // under every code.
        for (size_t I = 0; I < R.Digits.size(); ++I)
            EXPECT_EQ(Measure(R, I, C.Code).PulseCount,
                      Spec.Digits[I] == '0' ? 10 : Spec.Digits[I] - '0');
    }
}

// For every code, mapping each count 1 to 10 to a digit and back must return the same count.
TEST(PulseCode, CountsToDigitsAndBack) {
    for (TPulseCode Code : {pcStandard, pcSweden, pcNewZealand})
        for (int Pulses = 1; Pulses <= 10; ++Pulses)
            EXPECT_EQ(DigitDetail::PulsesOf(TDigitDetector::PulseDigitOf(Pulses, Code), Code),
                      Pulses);
    EXPECT_EQ(TDigitDetector::PulseDigitOf(10, pcStandard), '0');
    EXPECT_EQ(TDigitDetector::PulseDigitOf(1, pcSweden), '0');
    EXPECT_EQ(TDigitDetector::PulseDigitOf(10, pcSweden), '9');
    EXPECT_EQ(TDigitDetector::PulseDigitOf(1, pcNewZealand), '9');
    EXPECT_EQ(TDigitDetector::PulseDigitOf(10, pcNewZealand), '0');
    // '!' reads as one pulse under pcSweden.
    EXPECT_EQ(DigitDetail::PulsesOf('!', pcSweden), 1);
    // A key that no pulse count produces, such as '#', gives 0.
    EXPECT_EQ(DigitDetail::PulsesOf('#', pcStandard), 0);
}

TEST(PulseCode, ToneDigitsAndTheDefaultStayAsTheyWere) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "3812";
    Spec.Kinds = "TPTP";
    EXPECT_EQ(harness::DigitsOf(Decode(Spec).Digits), "3812");
    // Only the pulse digits move under pcSweden: 8 pulses become 7 and 2 become 1, while the tone
    // keys 3 and 1 stay.
    EXPECT_EQ(harness::DigitsOf(Decode(Spec, pcSweden).Digits), "3711");
    TDigitDetector D(nullptr);
    EXPECT_EQ(D.GetPulseCode(), pcStandard);
}

} // namespace

namespace {

// Recordings over the corpus ranges (levels, twist, deviation, rates, break
// ratios, click shapes, jitter, noise and hum): every digit the detector
// got right is measured within the stated tolerances.
TEST(CorpusDetail, EveryRightDigitIsMeasuredWithinTolerance) {
    int Measured = 0;
    for (std::uint32_t Seed = 1; Seed <= 40; ++Seed) {
        const dialgen::RecordingSpec Spec = dialgen::RandomSpec(Seed);
        TDecoded R = Decode(Spec);
        std::string Reported;
        for (const auto& D : R.Digits)
            if (D.Digit != '.' && D.Digit != '!')
                Reported += D.Digit;
        if (Reported != Spec.Digits || R.Digits.size() != R.Events.size())
            continue; // the detector's miss, not the measurement's
        for (size_t I = 0; I < R.Digits.size(); ++I) {
            const dialgen::DigitEvent& E = R.Events[I];
            if (R.Digits[I].IsDTMF != E.IsTone)
                continue; // the right key of the wrong kind: the detector's doing
            const TDigitDetail D = Measure(R, I);
            SCOPED_TRACE("seed " + std::to_string(Seed) + " digit " + std::to_string(I));
            ASSERT_TRUE(D.Measured);
            EXPECT_NEAR(D.StartSample, E.BeginSample, AnalysisBlock);
            EXPECT_NEAR(D.EndSample, E.EndSample, AnalysisBlock);
            if (E.IsTone) {
                EXPECT_NEAR(D.LowDbfs, Spec.Tone.LowLevelDb, 1.0);
                EXPECT_NEAR(D.HighDbfs, Spec.Tone.HighLevelDb, 1.0);
                EXPECT_NEAR(D.TwistDb, Spec.Tone.HighLevelDb - Spec.Tone.LowLevelDb, 1.0);
            } else {
                const int Pulses = E.Digit == '0' ? 10 : E.Digit - '0';
                EXPECT_EQ(D.PulseCount, Pulses);
                // A rate needs at least two pulses, since one pulse has no interval.
                if (Pulses > 1)
                    EXPECT_NEAR(D.PulsesPerSecond, Spec.Pulse.PulsesPerSecond, 0.2);
                EXPECT_NEAR(D.ClickDbfs, Spec.Pulse.ClickLevelDb, 1.0);
            }
            ++Measured;
        }
    }
    EXPECT_GT(Measured, 100);
}

} // namespace
