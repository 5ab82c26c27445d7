// Wide touch-tone reception: each of its mechanisms on a signal that classic
// reception misses, the classic result beside it unchanged; short tones
// rejected; results independent of the buffer lengths.
#include "Harness.h"
#include "WideToneRecognition.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace harness;

namespace {

// Tone digits only: short tone bursts may also sound like clicks to the
// pulse analysis, which is not what these tests look at.
std::string Decode(const Samples& S, TReception Reception, Supply How = {}) {
    TDigitDetector D(nullptr);
    D.SetReception(Reception);
    D.SetIgnorePulseDigits(true);
    return DigitsOf(RunBlocking(D, S, How).Digits);
}

dialgen::RecordingSpec Tones(const std::string& Digits, double LowDb, double HighDb) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = Digits;
    Spec.Tone.LowLevelDb = LowDb;
    Spec.Tone.HighLevelDb = HighDb;
    return Spec;
}

struct Case {
    const char* Name;
    dialgen::RecordingSpec Spec;
    const char* Classic;
    const char* Wide;
};

std::vector<Case> Cases() {
    std::vector<Case> C;
    C.push_back({"quiet -35 dBFS", Tones("159#", -35, -35), "", "159#"});
    {
        // Quiet tones 15 dB over the line noise (each tone's RMS to the noise's).
        dialgen::RecordingSpec S = Tones("2580", -35, -35);
        S.Line.NoiseDb = -53;
        C.push_back({"quiet in noise", S, "", "2580"});
    }
    C.push_back({"loud -15 dBFS", Tones("*0#", -15, -15), "*0#", "*0#"});
    C.push_back({"column 16 dB over row", Tones("3691", -30, -14), "", "3691"});
    C.push_back({"row 10 dB over column", Tones("4826", -15, -25), "", "4826"});
    {
        dialgen::RecordingSpec S = Tones("77773333", -20, -18);
        S.Tone.ToneMs = 80;
        S.Tone.PauseMs = 40;
        C.push_back({"repeats after 40 ms pauses", S, "33", "77773333"});
    }
    {
        // The row tone rings on 5 dB down through the pause: only the column dips.
        dialgen::RecordingSpec S = Tones("5555", -22, -14);
        S.Tone.ToneMs = 80;
        S.Tone.PauseMs = 60;
        S.Tone.PauseRingDb = -5;
        C.push_back({"repeats, row tone ringing through", S, "", "5555"});
    }
    {
        dialgen::RecordingSpec S = Tones("12", -12, -10);
        S.Tone.PauseMs = 0;
        S.Line.TrailMs = 0;
        C.push_back({"key sounding at the stream's end", S, "1", "12"});
    }
    C.push_back({"fourth column", Tones("A1B2C3D4", -12, -10), "1234", "A1B2C3D4"});
    {
        // Echo and tails are the key again, quieter: one press each. A key
        // pressed again at its level counts again (the repeats above).
        dialgen::RecordingSpec S = Tones("77944", -16, -14);
        S.Tone.PauseMs = 250;
        S.Line.EchoDb = -30;
        S.Line.EchoMs = 300;
        C.push_back({"line echo 30 dB down, 300 ms later", S, "77944", "77944"});
        S.Line.EchoDb = -20;
        S.Line.EchoMs = 120;
        C.push_back({"line echo 20 dB down, 120 ms later", S, "77944", "77944"});
        S = Tones("1155", -18, -15);
        S.Tone.PauseMs = 250;
        S.Tone.TailDb = -6;
        S.Tone.TailDecayMs = 80;
        C.push_back({"decaying tails 6 dB down", S, "1155", "1155"});
    }
    return C;
}

} // namespace

TEST(WideTone, EachMechanismHearsWhatClassicMisses) {
    for (const Case& C : Cases()) {
        const Samples S = FromSynth(dialgen::MakeRecording(C.Spec));
        EXPECT_EQ(Decode(S, rcClassic), C.Classic) << C.Name;
        EXPECT_EQ(Decode(S, rcWide), C.Wide) << C.Name;
    }
}

// A key starts or stops: its tones rise or fall by 14 dB within a few
// blocks on one side. In music a row and a column frequency may sound alone
// for a moment while a chord's third partial pauses (here 1209 Hz beside
// 941 and 1477 Hz): their level does not move, so no key. The same two
// tones keyed on and off in that moment are one.
TEST(WideTone, TonesWithoutAnEdgeAreNoKey) {
    auto Chord = [](bool Sustained) {
        Samples S = Silence(20000);
        const int Begin = 2000, End = 18000, GapBegin = 8000, GapEnd = 9600;
        for (int I = Begin; I < End; ++I) {
            const double T = static_cast<double>(I) / 8000;
            const bool InGap = I >= GapBegin && I < GapEnd;
            double X = 0;
            if (Sustained || InGap)
                X += std::sin(6.283185307 * 941 * T) + std::sin(6.283185307 * 1477 * T);
            if (!InGap)
                X += std::sin(6.283185307 * 1209 * T);
            S[I] = static_cast<short>(std::lround(2500 * X));
        }
        return S;
    };
    EXPECT_EQ(Decode(Chord(false), rcWide), "#");
    EXPECT_EQ(Decode(Chord(true), rcWide), "");
}

TEST(WideTone, TwentyMillisecondTonesAreRejectedFortyAreHeard) {
    // Different lead-ins put the tones at every place of the block grid.
    for (int LeadMs : {200, 203, 206, 209, 212}) {
        dialgen::RecordingSpec S = Tones("1470*#", -15, -13);
        S.Line.LeadMs = LeadMs;
        S.Tone.PauseMs = 80;
        S.Tone.ToneMs = 20;
        EXPECT_EQ(Decode(FromSynth(dialgen::MakeRecording(S)), rcWide), "") << LeadMs;
        S.Tone.ToneMs = 40;
        EXPECT_EQ(Decode(FromSynth(dialgen::MakeRecording(S)), rcWide), "1470*#") << LeadMs;
    }
}

TEST(WideTone, ResultsDoNotDependOnBufferLengths) {
    // Sixteen seconds of keys, repeats and speech-like sound across chunks.
    dialgen::RecordingSpec Spec = Tones("", -24, -16);
    for (int I = 0; I < 9; ++I)
        Spec.Digits += "0123456789*#ABCD"[(I * 7) % 16] + std::string("889") + "#";
    Spec.Tone.ToneMs = 90;
    Spec.Tone.PauseMs = 60;
    Spec.Tone.DeviationPercent = 1.2;
    Spec.Line.NoiseDb = -50;
    Spec.Line.SpeechDb = -40;
    Spec.Line.LeadMs = 3900;
    Spec.Line.TrailMs = 0;
    Spec.Tone.PauseRingDb = -6;
    const Samples S = FromSynth(dialgen::MakeRecording(Spec));
    ASSERT_GT(S.size(), 80000u);

    auto Spans = [&](Supply How) {
        TDigitDetector D(nullptr);
        D.SetReception(rcWide);
        D.SetIgnorePulseDigits(true);
        std::string Out;
        // Spans in samples: times in ms are summed step by step, truncated,
        // by the driver in either reception.
        for (const Reported& R : RunBlocking(D, S, How).Digits)
            Out += std::string(1, R.Digit) + "@" + std::to_string(R.BeginPosition) + "-" +
                   std::to_string(R.EndPosition) + " ";
        return Out;
    };
    const std::string Whole = Spans({Supply::WholeFile});
    EXPECT_EQ(Decode(S, rcWide, {Supply::WholeFile}), Spec.Digits);
    for (Supply How : {Supply{Supply::Fixed, 32000}, Supply{Supply::Fixed, 33333},
                       Supply{Supply::Fixed, 80000}, Supply{Supply::Random, 32000, 20000, 7}})
        EXPECT_EQ(Spans(How), Whole) << How.Length;
}

TEST(WideTone, SearchResultsFollowTheToneSearchsContract) {
    TDigitDetector D(nullptr);
    Samples S = Silence(4000);
    AddSine(S, 852, 3000, 1000, 4000);
    AddSine(S, 1477, 3000, 1000, 4000);
    // Shorter than two blocks: nothing examined, nothing changed.
    int Begin = 0, End = TWideToneReceiver::MinStretch - 1;
    char Digit = 'x';
    EXPECT_FALSE(D.DetectWideTone(Begin, End, Digit, S.data(), 0, false));
    EXPECT_EQ(Begin, 0);
    EXPECT_EQ(End, TWideToneReceiver::MinStretch - 1);
    EXPECT_EQ(Digit, 'x');
    // A key still sounding where the stretch ends: its start, to search again.
    Begin = 0;
    End = 4000;
    EXPECT_FALSE(D.DetectWideTone(Begin, End, Digit, S.data(), 0, false));
    EXPECT_EQ(Digit, '9');
    EXPECT_LT(Begin, 1000 + TWideToneReceiver::BlockSamples);
    EXPECT_GT(Begin, 1000 - 3 * TWideToneReceiver::BlockSamples);
    // The same where the stream ends: the key, ending there.
    End = 4000;
    EXPECT_TRUE(D.DetectWideTone(Begin, End, Digit, S.data(), 0, true));
    EXPECT_EQ(Digit, '9');
    EXPECT_GT(Begin, 1000 - TWideToneReceiver::BlockSamples);
    EXPECT_LT(Begin, 1000 + TWideToneReceiver::BlockSamples);
    EXPECT_GT(End, 4000 - TWideToneReceiver::BlockSamples);
    // Blocks lie on the stream's grid: the same stretch seen from another
    // offset finds the same key at the same absolute place.
    int Begin2 = 0, End2 = 4000;
    EXPECT_TRUE(D.DetectWideTone(Begin2, End2, Digit, S.data(), 51, true));
    EXPECT_EQ((Begin2 + 51) % TWideToneReceiver::BlockSamples, 0);
    // Silence: no key, and the search stops at the last whole block.
    Samples Quiet = Silence(1000);
    Begin = 0;
    End = 1000;
    EXPECT_TRUE(D.DetectWideTone(Begin, End, Digit, Quiet.data(), 0, false));
    EXPECT_EQ(Digit, ' ');
    EXPECT_EQ(End, 1000 / TWideToneReceiver::BlockSamples * TWideToneReceiver::BlockSamples);
}
