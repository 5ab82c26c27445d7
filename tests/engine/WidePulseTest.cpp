// Rotary reception in the wide envelope: for each of its mechanisms a line
// that the classic detector gets wrong and the wide one right, with the
// classic result pinned as it always was; results independent of the
// supplier's buffer lengths; nothing from lines without dialling.
#include "Harness.h"
#include "WidePulseAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>

namespace {

using harness::Samples;

std::string Plain(std::string S) {
    for (char& C : S)
        if (C == '!')
            C = '1';
    return S;
}

harness::Run Decode(const Samples& S, TReception Reception, harness::Supply How = {}) {
    TDigitDetector D(nullptr);
    D.SetReception(Reception);
    return harness::RunBlocking(D, S, How);
}

dialgen::RecordingSpec Rotary(const std::string& Digits) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = Digits;
    Spec.Kinds = "P";
    Spec.Pulse.SecondClickRatio = 0.35;
    Spec.Pulse.JitterPercent = 1.0;
    Spec.Line.NoiseDb = -70;
    return Spec;
}

struct Mechanism {
    const char* Name;
    std::function<void(dialgen::RecordingSpec&)> Line;
    const char* Classic; // what the classic detector reports, pinned
};

TEST(WidePulse, EachMechanismHearsWhatClassicMisses) {
    const Mechanism Cases[] = {
        // The comb spans 7 to 13 pulses per second.
        {"8 pps", [](dialgen::RecordingSpec& S) { S.Pulse.PulsesPerSecond = 8; },
         "!!!!!!!!!!!!!!!!!!!!"},
        {"12.5 pps", [](dialgen::RecordingSpec& S) { S.Pulse.PulsesPerSecond = 12.5; }, "3!"},
        // Thresholds follow the line's noise and the recording's clicks.
        {"clicks at -30 dBFS", [](dialgen::RecordingSpec& S) { S.Pulse.ClickLevelDb = -30; }, ""},
        {"line noise at -36 dBFS",
         [](dialgen::RecordingSpec& S) {
             S.Pulse.ClickLevelDb = -6;
             S.Line.NoiseDb = -36;
         },
         ""},
        // The front end removes hum and the loop current's leak.
        {"mains hum",
         [](dialgen::RecordingSpec& S) {
             S.Pulse.ClickLevelDb = -8;
             S.Line.HumDb = -14;
             S.Line.HumHz = 60;
             S.Line.HumHarmonicRatio = 0.3;
         },
         ""},
        {"leak of 0.5",
         [](dialgen::RecordingSpec& S) {
             S.Pulse.LeakRatio = 0.5;
             S.Pulse.LeakDecayMs = 60;
         },
         "1317116"},
        // Clicks that ring or burst are clicks.
        {"ringing clicks",
         [](dialgen::RecordingSpec& S) {
             S.Pulse.ClickShape = 1;
             S.Pulse.RingHz = 1800;
             S.Pulse.RingDecayMs = 3;
         },
         "!!!!!!!!!!!!!!"},
        {"burst clicks",
         [](dialgen::RecordingSpec& S) {
             S.Pulse.ClickShape = 2;
             S.Pulse.BurstMs = 5;
         },
         "47117"},
    };
    for (const Mechanism& C : Cases) {
        dialgen::RecordingSpec Spec = Rotary("4817");
        C.Line(Spec);
        Samples S = harness::FromSynth(dialgen::MakeRecording(Spec));
        const std::string Classic = harness::DigitsOf(Decode(S, rcClassic).Digits);
        const std::string Wide = harness::DigitsOf(Decode(S, rcWide).Digits);
        EXPECT_EQ(Classic, C.Classic) << C.Name;
        EXPECT_EQ(Plain(Wide), Spec.Digits) << C.Name;
    }
}

// The front end measures each sample once, by its stream position, so the
// digits and their spans are the same whatever buffers the supplier hands
// out, in whatever lengths.
TEST(WidePulse, SameDigitsWhateverTheBufferLengths) {
    dialgen::RecordingSpec Spec = Rotary("5093172");
    Spec.Pulse.PulsesPerSecond = 8.5;
    Spec.Pulse.ClickLevelDb = -24;
    Spec.Pulse.LeakRatio = 0.3;
    Spec.Line.NoiseDb = -60;
    Spec.Line.HumDb = -30;
    Spec.Line.HumHarmonicRatio = 0.2;
    Samples S = harness::FromSynth(dialgen::MakeRecording(Spec));
    const harness::Supply Supplies[] = {{harness::Supply::WholeFile},
                                        {harness::Supply::Fixed, 32000},
                                        {harness::Supply::Fixed, 45000},
                                        {harness::Supply::Fixed, 80000},
                                        {harness::Supply::Random, 32000, 60000, 5},
                                        {harness::Supply::Random, 85000, 5000, 9}};
    const harness::Run First = Decode(S, rcWide, Supplies[0]);
    ASSERT_EQ(Plain(harness::DigitsOf(First.Digits)), Spec.Digits);
    for (const harness::Supply& How : Supplies) {
        const harness::Run R = Decode(S, rcWide, How);
        ASSERT_EQ(R.Digits.size(), First.Digits.size())
            << "supply " << How.How << " " << How.Length;
        for (size_t I = 0; I < R.Digits.size(); ++I) {
            const harness::Reported &A = R.Digits[I], &B = First.Digits[I];
            EXPECT_EQ(std::tie(A.Digit, A.IsDTMF, A.BeginPosition, A.EndPosition),
                      std::tie(B.Digit, B.IsDTMF, B.BeginPosition, B.EndPosition))
                << "supply " << How.How << " " << How.Length << ", digit " << I;
            // Times are summed chunk by chunk, each truncated to whole ms:
            // they may lag by a millisecond per chunk, as in classic mode.
            EXPECT_NEAR(A.Ticks, B.Ticks, R.Steps + 1) << "digit " << I;
        }
        EXPECT_EQ(R.EndEvents, 1);
    }
}

// Lines without dialling: noise, a steady tone, a crackle too irregular for
// a dial, a train that only the tone between its digits ends. Tone digits
// pass through the wide reception as they always did.
TEST(WidePulse, LinesWithoutDialling) {
    dialgen::LineParams Line;
    Line.NoiseDb = -30;
    Line.Seed = 11;
    dialgen::Synth Noise(Line);
    Noise.AddSingleTone(1000, 3000, -10);
    Noise.AddSilence(2000);
    // Clicks 0.15, 0.45 and 0.5 s apart at levels a dial never mixes.
    const int Clicks[][2] = {{0, -6}, {1200, -20}, {4800, -8}, {8800, -26}};
    const int Base = Noise.Length();
    for (const auto& Click : Clicks)
        Noise.AddClickAt(Base + Click[0], Click[1], 1.5, 120, 1);
    Noise.AddSilence(3000);
    Samples S = harness::FromSynth(Noise.Render());
    EXPECT_EQ(harness::DigitsOf(Decode(S, rcWide).Digits), "");

    dialgen::RecordingSpec Mixed = Rotary("3#9*6");
    Mixed.Kinds = "PTPTP";
    Samples M = harness::FromSynth(dialgen::MakeRecording(Mixed));
    const harness::Run Classic = Decode(M, rcClassic), Wide = Decode(M, rcWide);
    EXPECT_EQ(Plain(harness::DigitsOf(Wide.Digits)), "3#9*6");
    EXPECT_EQ(harness::DigitsOf(Classic.Digits), harness::DigitsOf(Wide.Digits));
}

// A one-pulse train is a 1 when it sounds like the line's dial (level,
// click shape and polarity, a make where the dial's trains have makes),
// judged as soon as the dial has shown a longer train. Until then it waits,
// and whatever follows waits behind it, tones included; a break with its
// make that no longer train ever confirmed is a 1 on weak evidence. Classic
// reception keeps its '!'.
TEST(WidePulse, EveryDialledOneIsADigitOfItsKind) {
    struct Case {
        const char* Digits;
        const char* Kinds;
        double SecondClickRatio;
        const char* Classic;
        std::vector<double> Evidence; // of each wide digit
    };
    const Case Cases[] = {
        {"0123456789", "TPTPTPTPTP", 0.35, "0!23456789", std::vector<double>(10, 1.0)},
        {"14111", "PPPPP", 0.35, "14111", {1, 1, 1, 1, 1}},
        {"1", "P", 0.35, "!", {0.3}},
        {"21", "PP", 0.35, "2!", {1, 0.3}},
        // A dial without makes: its 1 is a lone click like its breaks.
        {"41517", "PPPPP", 0.0, "", {1, 1, 1, 1, 1}},
    };
    for (const Case& C : Cases) {
        dialgen::RecordingSpec Spec = Rotary(C.Digits);
        Spec.Kinds = C.Kinds;
        Spec.Pulse.SecondClickRatio = C.SecondClickRatio;
        Spec.Tone.ToneMs = 120;
        Spec.Tone.PauseMs = 150;
        Samples S = harness::FromSynth(dialgen::MakeRecording(Spec));
        EXPECT_EQ(harness::DigitsOf(Decode(S, rcClassic).Digits), C.Classic) << C.Digits;
        const harness::Run Wide = Decode(S, rcWide);
        ASSERT_EQ(harness::DigitsOf(Wide.Digits), C.Digits) << C.Digits;
        for (size_t I = 0; I < Wide.Digits.size(); ++I) {
            EXPECT_EQ(Wide.Digits[I].IsDTMF, C.Kinds[I] == 'T') << C.Digits << " digit " << I;
            EXPECT_NEAR(Wide.Digits[I].Evidence, C.Evidence[I], 1e-6) << C.Digits << " " << I;
        }
    }
}

// A click in a pause that is not like the dial's is no digit: a lone click
// where the dial's trains have makes, one of the other polarity, one far
// quieter; and before any dial, a lone click proves nothing at all.
TEST(WidePulse, ClicksUnlikeTheDialAreNoDigits) {
    struct Case {
        const char* Name;
        double LevelDb;
        int Polarity;
        bool WithMake;
        const char* Wide;
    };
    const Case Cases[] = {{"like the dial", -6, 1, true, "415"},
                          {"no make", -6, 1, false, "45"},
                          {"other polarity", -6, -1, true, "45"},
                          {"14 dB quieter", -14, 1, true, "45"}};
    for (const Case& C : Cases) {
        dialgen::RecordingSpec Spec = Rotary("4");
        dialgen::Synth Line(Spec.Line);
        Line.AddPulseDigit('4', Spec.Pulse);
        const int At = Line.Length();
        const double Gain = std::pow(10.0, C.LevelDb / 20.0);
        dialgen::PulseParams Click = Spec.Pulse;
        Click.ClickLevelDb = Spec.Pulse.ClickLevelDb + 20 * std::log10(Gain);
        Line.AddPulseClickAt(At, Click.ClickLevelDb, Click, C.Polarity);
        if (C.WithMake)
            Line.AddPulseClickAt(At + 480, Click.ClickLevelDb + 20 * std::log10(0.35), Click,
                                 -C.Polarity);
        Line.AddSilence(800);
        Line.AddPulseDigit('5', Spec.Pulse);
        Samples S = harness::FromSynth(Line.Render());
        EXPECT_EQ(harness::DigitsOf(Decode(S, rcWide).Digits), C.Wide) << C.Name;
    }
    dialgen::LineParams Quiet;
    Quiet.NoiseDb = -70;
    dialgen::Synth Lone(Quiet);
    Lone.AddClickAt(0, -6, 1.5, 120, 1);
    Lone.AddSilence(1500);
    EXPECT_EQ(harness::DigitsOf(Decode(harness::FromSynth(Lone.Render()), rcWide).Digits), "");
}

// The receiver on its own: an empty stretch is nothing, a train cut by the
// data's end asks for more unless the stretch is final, and a jump of the
// stream starts its measures afresh.
TEST(WidePulse, ReceiverEdges) {
    Samples S = harness::FromSynth(dialgen::MakeRecording(Rotary("6")));
    TWidePulseReceiver R;
    R.Reset();
    R.Feed(S.data(), 0, static_cast<int>(S.size()));
    bool Doubt = true;
    int Period = 0;
    char Digit = '?';
    int Begin = 100, End = 100;
    EXPECT_TRUE(R.DetectDigit(0, Begin, End, false, Digit, Doubt, Period));
    EXPECT_EQ(Digit, ' ');

    // Cut in the middle of the train: more data wanted, from before it.
    Begin = 0;
    End = 4000 + 3 * 800;
    EXPECT_FALSE(R.DetectDigit(0, Begin, End, false, Digit, Doubt, Period));
    EXPECT_EQ(Digit, '+');
    EXPECT_LT(Begin, 4000);
    const int Restart = Begin;
    End = static_cast<int>(S.size());
    EXPECT_TRUE(R.DetectDigit(0, Begin, End, false, Digit, Doubt, Period));
    EXPECT_EQ(Digit, '6');
    EXPECT_GE(Begin, Restart);
    EXPECT_EQ(Period, 800);
    EXPECT_GT(R.GetClickLevel(), 0.0f);

    // The same stream fed again from far ahead: measured afresh there.
    R.Feed(S.data(), 1 << 20, static_cast<int>(S.size()));
    Begin = 0;
    End = static_cast<int>(S.size());
    EXPECT_TRUE(R.DetectDigit(1 << 20, Begin, End, true, Digit, Doubt, Period));
    EXPECT_EQ(Digit, '6');
}

} // namespace
